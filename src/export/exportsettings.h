// What a user decides about an export, as the options say it: the files'
// names (logo, 1-bit watermark, key file) rather than their contents. A
// preset stores exactly this; MakeExportOptions turns it, with the loaded
// logo and the built payload, into what the pipeline runs on.
#pragma once

#include "exportnaming.h"
#include "exportoptions.h"
#include "optiontable.h"
#include "rasterimage.h"
#include "visiblemark.h"

#include <QString>

#include <memory>
#include <string>

namespace imprimo {

struct VisibleSettings {
    QString logoPath;  // the logo's file; unused when mark.useText
    VisibleMarkOptions mark;
    int intensity = 0;  // 0..100
};

struct OutputSettings {
    QString extension;  // the outputs' extension; empty: each keeps its input's
    SaveOptions save = [] {
        SaveOptions options;
        options.jpegQuality = 75;
        return options;
    }();
};

struct ExportSettings {
    bool recursive = false;
    int jobs = 1;
    ExistingOutputs existing = ExistingOutputs::Overwrite;
    bool checkWrittenMark = true;  // read each output back and verify its invisible mark
    QString outputName;            // --output-name's pattern; empty: each input's name
    int resizeLongEdge = 0;  // 0: no resize
    QString watermarkPath;   // the 1-bit image of the invisible mark; empty: none
    QString keyFilePath;     // where the key comes from; empty: the caller asks for it
    bool visible = false;    // a visible mark (logo or text) is applied
    VisibleSettings visibleMark;
    OutputSettings output;
};

// The lowest quality of a lossy output format at which the invisible mark
// of every photo of a sample still verified when the written file was read
// back (12 photos of 1.3-4.9 MP, brought to a 2048-pixel long side at most; JPEG lost
// one at 10, WebP one at 30 and 50). Below it, photos start to lose their
// mark.
struct MarkSafeQuality {
    const char* extension;
    int quality;
};
inline constexpr MarkSafeQuality kMarkSafeQualities[] = {{"jpg", 20}, {"webp", 60}};

// Why outputs written with these settings are likely to lose the invisible
// mark (a GIF's palette; a lossy format below its safe quality), as a
// sentence; empty when they keep it.
QString DescribeMarkLosingOutput(const OutputSettings& output);

// Each reader checks every value before any file is read and says what is
// wrong in *error (one line, naming the option). Options absent from values
// keep the defaults above.

// The visible mark's options: exactly one of --logo and --text is required.
bool ReadVisibleSettings(const OptionValues& values, VisibleSettings* settings, QString* error);
// --format, --quality, --subsampling, --progressive, --strip, --copyright.
bool ReadOutputSettings(const OptionValues& values, OutputSettings* settings, QString* error);
// Options that only one output format takes (--subsampling and
// --progressive: JPEG; --lossless: WebP) refuse any other output; checked
// for every output before any file is read.
bool OutputOptionsFit(const OptionValues& values, const QString& output, QString* error);
// Every option of the table. The marks are optional here, but options of a
// visible mark without --logo or --text are refused.
bool ReadExportSettings(const OptionValues& values, ExportSettings* settings, QString* error);

// The options that give these settings back through ReadExportSettings:
// every value that decides the output's bytes is written out, defaults
// included, so that a preset does not depend on them. Refuses (false, with
// *error) a value a preset line cannot carry: one with a line break, or
// with spaces at either end, which a preset line trims.
bool ExportSettingsValues(const ExportSettings& settings, OptionValues* values, QString* error);

// Reads the logo of a visible mark; refuses a file name whose extension the
// watermark dialogs do not take, and a file that does not decode.
bool LoadExportLogo(const QString& path, std::shared_ptr<const RasterImage>* logo, QString* error);

// The payload of the invisible mark from the 1-bit watermark's file and the
// key (6 to 56 bytes).
bool BuildExportPayload(const QString& watermarkPath, const std::string& key, std::string* payload,
    QString* error);

// What the pipeline runs on. payload: empty unless settings.watermarkPath is
// set; logo: the loaded logo when the visible mark is one.
ExportOptions MakeExportOptions(const ExportSettings& settings, std::string payload,
    std::shared_ptr<const RasterImage> logo);

}  // namespace imprimo
