/*
 * Translates between named option values, as the command line and presets hold them, and the
 * structs the export runs on. ReadExportSettings checks the options and how they combine, handing
 * the visible mark and the output format to ReadVisibleSettings and ReadOutputSettings;
 * ExportSettingsValues goes the other way and must write only what the reader accepts. The first
 * problem ends the reading with one message, and the settings may then be partly filled.
 * LoadExportLogo and BuildExportPayload do the work that needs files, and MakeExportOptions joins
 * their results with the settings for the pipeline.
 */
#include "exportsettings.h"

#include "filerules.h"
#include "metadata.h"
#include "payload.h"
#include "visiblerules.h"

#include <QColor>
#include <QFontDatabase>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace imprimo {

namespace {

// 0..8, or a position's name in any case with a space or a hyphen.
bool ParsePosition(const QString& text, int* position)
{
    // Text that is a whole number is judged as an index and never tried as a name. An index out of
    // range, such as 9, is still stored before it is refused, so *position counts only after true.
    bool ok = false;
    const int index = text.toInt(&ok);
    if (ok) {
        *position = index;
        return index >= 0 && index <= 8;
    }
    // Both sides are lowered and hyphens become spaces, so "bottom-right" matches "Bottom Right"
    // without needing quotes in a shell.
    QString name = text.toLower();
    name.replace(QLatin1Char('-'), QLatin1Char(' '));
    for (size_t i = 0; i < kVisiblePositionNames.size(); ++i) {
        if (name == QString::fromLatin1(kVisiblePositionNames[i]).toLower()) {
            *position = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool ParseColour(const QString& text, QColor* colour)
{
    // QColor by itself would also take names such as "red" and forms with three or eight digits.
    // The pattern admits six digits only, the same form ColourText writes.
    static const QRegularExpression form(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!form.match(text).hasMatch())
        return false;
    *colour = QColor(text);
    return true;
}

bool ParseNumber(const QString& text, double* value)
{
    bool ok = false;
    *value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(*value);
}

// An option that is not given succeeds and leaves *value alone, so the default already in the
// settings stays. An option given without a number fails, since empty text does not convert.
bool IntValue(const OptionValues& values, const char* name, int min, int max, int* value, QString* error)
{
    const QString key = QString::fromLatin1(name);
    if (!values.contains(key))
        return true;
    bool ok = false;
    const int v = values.value(key).toInt(&ok);
    if (!ok || v < min || v > max) {
        *error = QStringLiteral("--%1 takes a whole number from %2 to %3").arg(key).arg(min).arg(max);
        return false;
    }
    *value = v;
    return true;
}

// Fails with message, for the chains of checks below.
bool Fail(QString* error, const QString& message)
{
    *error = message;
    return false;
}

// Exact text for any double, so that a preset gives the very same value back.
QString NumberText(double value)
{
    // The shortest digits that read back as the same double: 0.1 is written as 0.1, not as a long
    // row of digits, and nothing is lost by rounding.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString LengthText(const VisibleLength& length)
{
    return NumberText(length.value) + (length.percent ? QStringLiteral("%") : QString());
}

QString ColourText(const QColor& colour)
{
    // HexRgb leaves out the alpha channel, because ParseColour takes exactly six digits.
    return colour.name(QColor::HexRgb).toUpper();
}

// Reads what belongs to a text mark alone; the caller has made sure that "text" is set. Options
// not given keep the values *text came with. The scale is only tested for a conflict here and is
// read by ReadVisibleSettings.
bool ReadTextSettings(const OptionValues& values, VisibleText* text, QString* error)
{
    const auto isSet = [&](const char* name) { return values.contains(QString::fromLatin1(name)); };
    const auto value = [&](const char* name) { return values.value(QString::fromLatin1(name)); };
    text->text = value("text");
    // Trimming serves the test alone: the text keeps its spaces at either end, and a text of
    // spaces only is refused.
    if (text->text.trimmed().isEmpty())
        return Fail(error, QStringLiteral("--text takes a text with at least one visible letter"));
    if (isSet("font")) {
        text->family = value("font");
        // Qt's font database needs a QGuiApplication, so one must exist before a font option is
        // read.
        if (!QFontDatabase::hasFamily(text->family))
            return Fail(error, QStringLiteral("--font: no font family named \"%1\" is installed").arg(text->family));
    }
    if (isSet("text-size")) {
        if (isSet("scale"))
            return Fail(error, QStringLiteral("--text-size and --scale both set the text's size; give one"));
        if (!VisibleLength::Parse(value("text-size"), &text->size) || text->size.value <= 0)
            return Fail(error, QStringLiteral("--text-size takes pixels (24) or a share of the shorter side (5%)"));
    }
    if (isSet("color") && !ParseColour(value("color"), &text->colour))
        return Fail(error, QStringLiteral("--color takes #RRGGBB"));
    if (isSet("outline")) {
        // split gives at least one part, so parts[0] is there even for empty text. "2" sets the
        // width and keeps the colour as it was; "2,#000000" sets both; "2," is refused because its
        // second part is not a colour.
        const QStringList parts = value("outline").split(QLatin1Char(','));
        if (parts.size() > 2 || !ParseNumber(parts[0], &text->outlineWidth) || text->outlineWidth < 0
            || text->outlineWidth > 1000 || (parts.size() == 2 && !ParseColour(parts[1], &text->outlineColour)))
            return Fail(error,
                QStringLiteral("--outline takes a width in pixels and an optional colour: 2 or 2,#000000"));
    }
    return true;
}

// Options that mean something only with a visible mark.
bool HasVisibleOption(const OptionValues& values, QString* name)
{
    // Goes through the option table and not a list of its own, so a new option in the Visible
    // group is covered without a change here. The name returned is the first in the table's order,
    // not in the order typed.
    for (const ExportOptionSpec& spec : ExportOptionTable()) {
        if (spec.group == ExportOptionGroup::Visible && values.contains(QString::fromLatin1(spec.name))) {
            *name = QString::fromLatin1(spec.name);
            return true;
        }
    }
    return false;
}

// A value a preset line gives back unchanged.
bool CheckPresetValue(const QString& name, const QString& value, QString* error)
{
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value != value.trimmed()) {
        *error = QStringLiteral("--%1: a preset cannot hold a value with a line break or with spaces at "
                                "either end")
                     .arg(name);
        return false;
    }
    return true;
}

}  // namespace

// Flags are assigned whether given or not, while the other options change the settings only when
// present. The settings passed in therefore supply the defaults for numbers, lengths and colours.
bool ReadVisibleSettings(const OptionValues& values, VisibleSettings* settings, QString* error)
{
    const auto isSet = [&](const char* name) { return values.contains(QString::fromLatin1(name)); };
    const auto value = [&](const char* name) { return values.value(QString::fromLatin1(name)); };
    VisibleMarkOptions& options = settings->mark;
    if (isSet("position") && !ParsePosition(value("position"), &options.position))
        return Fail(error, QStringLiteral("--position takes 0 to 8 or a position's name, such as \"Bottom Right\""));
    if (!IntValue(values, "intensity", 0, 100, &settings->intensity, error))
        return false;
    // The two are equal when both are given and when neither is, so one comparison refuses both
    // cases. From here on, no text means a logo.
    if (isSet("logo") == isSet("text"))
        return Fail(error, QStringLiteral("give either --logo FILE or --text TEXT"));
    options.useText = isSet("text");
    // Refused and not ignored, so that someone who gives a colour along with a logo learns that it
    // would have no effect.
    for (const char* textOnly : {"font", "text-size", "color", "outline"}) {
        if (isSet(textOnly) && !options.useText)
            return Fail(error, QStringLiteral("--%1 applies to --text only").arg(QString::fromLatin1(textOnly)));
    }
    if (options.useText && !ReadTextSettings(values, &options.text, error))
        return false;
    if (!options.useText)
        settings->logoPath = value("logo");
    if (isSet("scale")) {
        // The percent sign is optional: "20%" and "20" both give 20. ExportSettingsValues writes
        // it with the sign.
        QString scale = value("scale");
        if (scale.endsWith(QLatin1Char('%')))
            scale.chop(1);
        if (!ParseNumber(scale, &options.scalePercent) || options.scalePercent <= 0 || options.scalePercent > 100)
            return Fail(error, QStringLiteral("--scale takes a share of the photo's width above 0 and up to 100%"));
    }
    if (isSet("margin") && !VisibleLength::Parse(value("margin"), &options.margin))
        return Fail(error, QStringLiteral("--margin takes pixels (20) or a share of the shorter side (2%)"));
    options.tile = isSet("tile");
    if (isSet("spacing")) {
        // Tested after tile is assigned just above, since the answer depends on it.
        if (!options.tile)
            return Fail(error, QStringLiteral("--spacing applies to --tile only"));
        if (!VisibleLength::Parse(value("spacing"), &options.spacing))
            return Fail(error, QStringLiteral("--spacing takes pixels (40) or a share of the shorter side (5%)"));
    }
    if (isSet("angle") && (!ParseNumber(value("angle"), &options.angle) || std::fabs(options.angle) > 360))
        return Fail(error, QStringLiteral("--angle takes degrees from -360 to 360"));
    return true;
}

bool ReadOutputSettings(const OptionValues& values, OutputSettings* settings, QString* error)
{
    const auto isSet = [&](const char* name) { return values.contains(QString::fromLatin1(name)); };
    const auto value = [&](const char* name) { return values.value(QString::fromLatin1(name)); };
    settings->extension = value("format");
    // CheckExtension judges a file name, so the bare extension is put behind a made-up one: "jpg"
    // is tested as "output.jpg". An empty format passes and lets each output keep its input's
    // extension.
    if (!settings->extension.isEmpty() && !CheckExtension(QStringLiteral("output.") + settings->extension).ok())
        return Fail(error, QStringLiteral("--format %1: %2 (%3)")
                               .arg(settings->extension, kUnsupportedFormatMessage,
                                   ImageExtensions().join(QStringLiteral(", "))));
    SaveOptions& save = settings->save;
    save.stripMetadata = isSet("strip");
    save.copyright = value("copyright");
    if (const QString why = metadata::CopyrightRefusal(save.copyright); !why.isEmpty())
        return Fail(error, QStringLiteral("--copyright: %1").arg(why));
    if (isSet("subsampling")) {
        const QString mode = value("subsampling");
        if (mode == QLatin1String("444"))
            save.subsampling = ChromaSubsampling::S444;
        else if (mode == QLatin1String("422"))
            save.subsampling = ChromaSubsampling::S422;
        else if (mode == QLatin1String("420"))
            save.subsampling = ChromaSubsampling::S420;
        else
            return Fail(error, QStringLiteral("--subsampling %1: expected 444, 422 or 420").arg(mode));
    }
    save.progressive = isSet("progressive");
    save.webpLossless = isSet("lossless");
    // The number is read into jpegQuality and copied to the other formats only when the option is
    // given. Without it each format keeps its own default, which a plain copy would overwrite.
    if (!IntValue(values, "quality", 0, 100, &save.jpegQuality, error))
        return false;
    // One quality for whichever lossy format the output is.
    if (isSet("quality"))
        save.webpQuality = save.avifQuality = save.heicQuality = save.jpegQuality;
    return true;
}

bool OutputOptionsFit(const OptionValues& values, const QString& output, QString* error)
{
    static const QStringList jpeg{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
        QStringLiteral("jfif")};
    static const QStringList webp{QStringLiteral("webp")};
    // Each row ties an option to the extensions it works for. The lists are held by reference,
    // which holds because they are static. Quality has no row, as it applies to several formats.
    const struct {
        const char* option;
        const char* format;
        const QStringList& extensions;
    } only[] = {{"subsampling", "JPEG", jpeg}, {"progressive", "JPEG", jpeg}, {"lossless", "WebP", webp}};
    const QString ext = GetExtension(output).toLower();
    for (const auto& rule : only)
        if (values.contains(QLatin1String(rule.option)) && !rule.extensions.contains(ext))
            return Fail(error, QStringLiteral("--%1 applies to %2 outputs only, not to %3")
                                   .arg(QLatin1String(rule.option), QLatin1String(rule.format), output));
    return true;
}

bool ReadExportSettings(const OptionValues& values, ExportSettings* settings, QString* error)
{
    const auto isSet = [&](const char* name) { return values.contains(QString::fromLatin1(name)); };
    const auto value = [&](const char* name) { return values.value(QString::fromLatin1(name)); };
    // Unknown names are refused before anything is read, so a misspelt option is reported as such
    // and not lost as a missing value.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!FindExportOption(it.key()))
            return Fail(error, QStringLiteral("unknown option --%1").arg(it.key()));
    settings->recursive = isSet("recursive");
    settings->checkWrittenMark = !isSet("no-mark-check");
    settings->outputName = value("output-name");
    if (isSet("output-name") && !CheckOutputNamePattern(settings->outputName, error))
        return false;
    if (isSet("existing") && !ParseExistingOutputs(value("existing"), &settings->existing))
        return Fail(error, QStringLiteral("--existing takes overwrite, skip, rename or fail, not \"%1\"")
                               .arg(value("existing")));
    // The upper limit for resize is 1 << 20, or 1048576 pixels. 0 is not accepted as a value:
    // leaving the option out is how a photo keeps its size.
    if (!IntValue(values, "jobs", 1, 256, &settings->jobs, error)
        || !IntValue(values, "resize", 1, 1 << 20, &settings->resizeLongEdge, error))
        return false;
    settings->watermarkPath = value("watermark");
    if (isSet("watermark") && settings->watermarkPath.isEmpty())
        return Fail(error, QStringLiteral("--watermark takes the 1-bit watermark's file"));
    settings->keyFilePath = value("key-file");
    if (isSet("key-file") && !isSet("watermark"))
        return Fail(error, QStringLiteral("--key-file applies to --watermark only"));
    // A logo or a text is what turns the visible mark on. Without either, an option such as
    // "angle" has nothing to act on, and the first one found is named in the message.
    settings->visible = isSet("logo") || isSet("text");
    QString visibleOption;
    if (!settings->visible && HasVisibleOption(values, &visibleOption))
        return Fail(error, QStringLiteral("--%1 applies to --logo or --text only").arg(visibleOption));
    if (settings->visible && !ReadVisibleSettings(values, &settings->visibleMark, error))
        return false;
    // A logo given with an empty path counts as set, so ReadVisibleSettings lets it through, and
    // it is caught here.
    if (settings->visible && !settings->visibleMark.mark.useText && settings->visibleMark.logoPath.isEmpty())
        return Fail(error, QStringLiteral("--logo takes the logo's file"));
    return ReadOutputSettings(values, &settings->output, error);
}

// Writes the settings so that ReadExportSettings accepts them again. Options it would refuse
// together are never both written, which is why several lines below depend on others. A rule added
// to the reader usually needs its counterpart here.
bool ExportSettingsValues(const ExportSettings& settings, OptionValues* values, QString* error)
{
    // Filled apart from *values and copied only at the end, so a refusal leaves the caller's
    // values as they were.
    OptionValues v;
    const auto set = [&](const char* name, const QString& value) { v.insert(QString::fromLatin1(name), value); };
    // A flag is told by its presence alone, so its value is empty text, and a flag that is off is
    // left out altogether.
    const auto flag = [&](const char* name, bool on) {
        if (on)
            set(name, QString());
    };
    flag("recursive", settings.recursive);
    flag("no-mark-check", !settings.checkWrittenMark);
    if (!settings.outputName.isEmpty())
        set("output-name", settings.outputName);
    set("jobs", QString::number(settings.jobs));
    if (settings.existing != ExistingOutputs::Overwrite)
        set("existing", ExistingOutputsWord(settings.existing));
    if (settings.resizeLongEdge > 0)
        set("resize", QString::number(settings.resizeLongEdge));
    if (!settings.watermarkPath.isEmpty()) {
        set("watermark", settings.watermarkPath);
        // Written inside the watermark's branch, because the reader refuses a key file without a
        // watermark.
        if (!settings.keyFilePath.isEmpty())
            set("key-file", settings.keyFilePath);
    }
    if (settings.visible) {
        const VisibleSettings& visible = settings.visibleMark;
        const VisibleMarkOptions& mark = visible.mark;
        if (mark.useText) {
            const VisibleText& text = mark.text;
            set("text", text.text);
            set("font", text.family);
            // A positive scale stands for the text's size too, and the reader refuses both
            // together. So a scale of 20 writes "scale" below and no "text-size", while 0 writes
            // "text-size" alone.
            if (mark.scalePercent <= 0)
                set("text-size", LengthText(text.size));
            set("color", ColourText(text.colour));
            set("outline", NumberText(text.outlineWidth) + QLatin1Char(',') + ColourText(text.outlineColour));
        } else if (visible.logoPath.isEmpty()) {
            // A preset that names no logo would be refused when it is read.
            return Fail(error, QStringLiteral("the visible mark has neither a logo nor a text: choose one, or turn "
                                              "the visible mark off"));
        } else {
            set("logo", visible.logoPath);
        }
        if (mark.scalePercent > 0)
            set("scale", NumberText(mark.scalePercent) + QLatin1Char('%'));
        set("margin", LengthText(mark.margin));
        flag("tile", mark.tile);
        // The spacing of a mark that is not tiled is dropped, as the reader takes it only together
        // with "tile".
        if (mark.tile)
            set("spacing", LengthText(mark.spacing));
        set("angle", NumberText(mark.angle));
        set("position", QString::number(mark.position));
        set("intensity", QString::number(visible.intensity));
    }
    // One quality is written for all formats, taken from jpegQuality, and reading it back sets
    // them all. The option takes 0 to 100 only, so a negative value is written as 75.
    const SaveOptions& save = settings.output.save;
    if (!settings.output.extension.isEmpty())
        set("format", settings.output.extension);
    set("quality", QString::number(save.jpegQuality < 0 ? 75 : save.jpegQuality));
    // Auto has no word the reader knows, so it is expressed by leaving the option out.
    switch (save.subsampling) {
    case ChromaSubsampling::Auto:
        break;
    case ChromaSubsampling::S444:
        set("subsampling", QStringLiteral("444"));
        break;
    case ChromaSubsampling::S422:
        set("subsampling", QStringLiteral("422"));
        break;
    case ChromaSubsampling::S420:
        set("subsampling", QStringLiteral("420"));
        break;
    }
    flag("progressive", save.progressive);
    flag("lossless", save.webpLossless);
    flag("strip", save.stripMetadata);
    if (!save.copyright.isEmpty())
        set("copyright", save.copyright);
    // Values good enough for the command line may not survive as a line of a preset: the text
    // "Proof " is valid for a mark but is refused here for its last space. Flags pass, being
    // empty.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (!CheckPresetValue(it.key(), it.value(), error))
            return false;
    *values = v;
    return true;
}

bool LoadExportLogo(const QString& path, std::shared_ptr<const RasterImage>* logo, QString* error)
{
    // The name is judged before the file is opened, so an unsupported type gets its own message
    // and not the decoder's.
    if (!IsPickableImagePath(path))
        return Fail(error, kUnsupportedImageMessage);
    auto image = std::make_shared<RasterImage>();
    QString why;
    // An image that loads but is null is a failure as well. The loader may then have given no
    // reason, so a general one stands in. *logo is set only after both tests, and as a pointer to
    // const, since the files of a batch share one logo.
    if (!image->Load(path, &why) || image->IsNull())
        return Fail(error, why.isEmpty() ? QStringLiteral("cannot read the image") : why);
    *logo = std::move(image);
    return true;
}

bool BuildExportPayload(const QString& watermarkPath, const std::string& key, std::string* payload,
    QString* error)
{
    // The key is checked first, as this costs nothing, while opening the watermark means decoding
    // a file.
    if (!IsValidKeyLength(key.size()))
        return Fail(error, QString::fromLatin1(kInvalidKeyMessage));
    std::unique_ptr<RasterImage> watermark;
    const FileOutcome outcome = OpenImageFile(watermarkPath, &watermark);
    if (!outcome.ok())
        return Fail(error, outcome.detail);
    PayloadStatus status = PayloadStatus::Ok;
    // Built into a local string, so *payload changes only on success. This matters because an
    // empty payload means "no invisible mark" to the pipeline: a caller must go by the result and
    // not by the string.
    std::string built = InvSSBuildPayload(*watermark, key, &status);
    if (status != PayloadStatus::Ok)
        return Fail(error, QString::fromLatin1(PayloadStatusMessage(status)));
    *payload = std::move(built);
    return true;
}

// Takes the payload and the logo as finished values and checks neither. What concerns the batch
// and not a single photo, such as jobs, naming and existing outputs, is not carried over and must
// be taken from the settings. A new setting for the pipeline has to be copied here or it has no
// effect.
ExportOptions MakeExportOptions(const ExportSettings& settings, std::string payload,
    std::shared_ptr<const RasterImage> logo)
{
    ExportOptions options;
    options.resizeLongEdge = settings.resizeLongEdge;
    options.payload = std::move(payload);
    options.visible = settings.visible;
    options.mark = settings.visibleMark.mark;
    options.logo = std::move(logo);
    options.intensity = settings.visibleMark.intensity;
    options.save = settings.output.save;
    options.checkWrittenMark = settings.checkWrittenMark;
    return options;
}

// Foretells from the settings alone, before any photo is read, and gives empty text when there is
// nothing to say. It does not look at whether an invisible mark is asked for; that is for the
// caller to know.
QString DescribeMarkLosingOutput(const OutputSettings& output)
{
    const QString extension = output.extension.toLower();
    if (extension == QLatin1String("gif"))
        return QStringLiteral("GIF outputs lose the invisible mark: their palette of 256 colours cannot hold it.");
    // Lossless WebP keeps every pixel.
    if (extension == QLatin1String("webp") && output.save.webpLossless)
        return QString();
    // jpegQuality stands for every format here, as the quality option sets them all alike. The 75
    // for a negative value must agree with the one in ExportSettingsValues.
    const int quality = output.save.jpegQuality < 0 ? 75 : output.save.jpegQuality;
    // Without a fixed extension the outputs may be of any format, so every row applies and the
    // first whose limit lies above the quality is reported as "lossy". With one, only its own row
    // counts, and jpeg and heif are looked up as jpg and heic. The limit itself is still good: a
    // quality equal to it gives no message.
    for (const MarkSafeQuality& safe : kMarkSafeQualities) {
        const bool applies = extension.isEmpty() || extension == QLatin1String(safe.extension)
            || (QLatin1String(safe.extension) == QLatin1String("jpg") && extension == QLatin1String("jpeg"))
            || (QLatin1String(safe.extension) == QLatin1String("heic") && extension == QLatin1String("heif"));
        if (applies && quality < safe.quality)
            return QStringLiteral("At quality %1, %2 outputs lose the invisible mark of many photos (it holds from "
                                  "quality %3 on).")
                .arg(quality)
                .arg(extension.isEmpty() ? QStringLiteral("lossy") : extension.toUpper())
                .arg(safe.quality);
    }
    return QString();
}

}  // namespace imprimo
