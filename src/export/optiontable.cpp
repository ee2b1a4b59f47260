/*
 * Keeps the export options in one static table and finds an entry by its name. The preset code
 * uses it both ways: ParsePreset looks up the names it reads, to learn whether a value must follow
 * and whether that value is a file name, and SavePreset walks the table to write the settings out.
 * An option added here is therefore accepted by ParsePreset at once, but SavePreset writes it only
 * if ExportSettingsValues supplies an entry for it.
 */
#include "optiontable.h"

namespace imprimo {

// The order of the entries is also the order of the lines SavePreset writes, so moving an entry
// changes the saved files.
const std::vector<ExportOptionSpec>& ExportOptionTable()
{
    using G = ExportOptionGroup;
    // Built once, on the first call, even when several threads arrive together. Rows fill
    // ExportOptionSpec by position. A nullptr second field makes a flag, so ParsePreset refuses
    // "--recursive yes"; "jobs" has "N" there, so a bare "--jobs" is refused. A true last field
    // marks a file name, as for watermark, key-file and logo. Defaults quoted in the descriptions
    // are only text: the 75 for JPEG is set in OutputSettings.
    static const std::vector<ExportOptionSpec> table = {
        {"recursive", nullptr, "Take the images in the folders' subfolders too.", G::Batch, false},
        {"jobs", "N", "Files processed at once (default 1).", G::Batch, false},
        {"existing", "POLICY",
            "What to do with an output that exists: overwrite (default), skip, rename (keep both, the new "
            "one numbered: NAME-2.EXT) or fail (write nothing).",
            G::Batch, false},
        {"no-mark-check", nullptr,
            "Do not read each written file back to verify its invisible mark (faster; exit status 3 is "
            "then never given).",
            G::Batch, false},
        {"resize", "N",
            "Resize each photo so that its longer side is N pixels, before marking; smaller photos "
            "keep their size.",
            G::Resize, false},
        {"watermark", "FILE", "The 1-bit watermark image of the invisible mark.", G::Invisible, true},
        {"key-file", "FILE",
            "Read the key from the first line of FILE ('-' for standard input). Without it the key "
            "comes from IMPRIMO_KEY, else from a prompt on a terminal. The key is 6 to 56 bytes, taken as "
            "they are (UTF-8 when typed).",
            G::Invisible, true},
        {"logo", "FILE",
            "Image to blend in visibly (jpg, jpeg, bmp, png or gif), no larger than the photo.",
            G::Visible, true},
        {"text", "TEXT", "Text to draw as the visible watermark, instead of a logo.", G::Visible, false},
        {"font", "FAMILY", "Font family of the text (default: DejaVu Sans).", G::Visible, false},
        {"text-size", "N|N%", "Text size in pixels, or N% of the photo's shorter side (default 5%).",
            G::Visible, false},
        {"color", "#RRGGBB", "Colour of the text (default #FFFFFF).", G::Visible, false},
        {"outline", "W[,#RRGGBB]", "Outline of the text, W pixels wide, black unless a colour follows.",
            G::Visible, false},
        {"scale", "P%", "Make the watermark P% as wide as the photo (sets the text's size).", G::Visible,
            false},
        {"margin", "M|M%",
            "Distance from the edges the position touches, in pixels or M% of the shorter side.",
            G::Visible, false},
        {"tile", nullptr, "Repeat the watermark over the whole photo; --position anchors the grid.",
            G::Visible, false},
        {"spacing", "S|S%", "Gap between tiles, in pixels or S% of the shorter side (default 0).",
            G::Visible, false},
        {"angle", "A", "Turn the watermark A degrees counter-clockwise.", G::Visible, false},
        {"position", "P",
            "0..8 or a name such as \"Middle Center\" or middle-center (default: Top Left).",
            G::Visible, false},
        {"intensity", "N", "Intensity 0..100 (default 0).", G::Visible, false},
        {"format", "EXT", "Extension of the outputs (default: the input's).", G::Output, false},
        {"output-name", "PATTERN",
            "Name of each output without its extension, e.g. '{stem}-web': {stem} the input's name, {ext} its "
            "extension, {width} and {height} the output's size, {n} the input's position among the inputs. "
            "No '/': outputs stay in their folder.",
            G::Batch, false},
        {"quality", "N", "Quality 0..100 of a lossy output: JPEG (default 75), WebP (90), AVIF (80), HEIC (85).",
            G::Output, false},
        {"lossless", nullptr, "Write WebP losslessly (--quality does not apply).", G::Output, false},
        {"subsampling", "MODE",
            "JPEG chroma subsampling: 444, 422 or 420 (default: 420 below quality 90, else 444).",
            G::Output, false},
        {"progressive", nullptr, "Write progressive JPEG instead of baseline.", G::Output, false},
        {"strip", nullptr, "Drop the input's EXIF, XMP, IPTC and colour profile (kept by default).",
            G::Output, false},
        {"copyright", "TEXT", "Write TEXT as the EXIF Copyright and the XMP dc:rights (all but BMP and GIF).",
            G::Output, false},
    };
    return table;
}

// Takes the name without its leading "--" and compares it exactly, case included: "quality" is
// found, "Quality" and "--quality" are not.
const ExportOptionSpec* FindExportOption(const QString& name)
{
    // spec must stay a reference: the address returned is that of the table's own entry, which
    // outlives the call, while a copy would be gone on return.
    for (const ExportOptionSpec& spec : ExportOptionTable())
        if (name == QLatin1String(spec.name))
            return &spec;
    // ParsePreset turns this into its "unknown option" error.
    return nullptr;
}

}  // namespace imprimo
