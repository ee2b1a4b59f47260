#include "cli.h"
#include "filerules.h"
#include "visibleembed.h"
#include "visiblemark.h"
#include "visiblerules.h"

#include <QFontDatabase>
#include <QRegularExpression>

#include <cmath>

namespace imprimo::cli {

namespace {

// 0..8, or a position's name in any case with a space or a hyphen.
bool ParsePosition(const QString& text, int* position)
{
    bool ok = false;
    const int index = text.toInt(&ok);
    if (ok) {
        *position = index;
        return index >= 0 && index <= 8;
    }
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

// The options that shape the mark, checked before any file is read.
bool ReadMarkOptions(const QCommandLineParser& parser, VisibleMarkOptions* options)
{
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    if (isSet("watermark") == isSet("text")) {
        PrintError(QStringLiteral("give either --watermark LOGO or --text TEXT"));
        return false;
    }
    options->useText = isSet("text");
    for (const char* textOnly : {"font", "text-size", "color", "outline"}) {
        if (isSet(textOnly) && !options->useText) {
            PrintError(QStringLiteral("--%1 applies to --text only").arg(QString::fromLatin1(textOnly)));
            return false;
        }
    }
    if (options->useText) {
        VisibleText& text = options->text;
        text.text = value("text");
        if (text.text.trimmed().isEmpty()) {
            PrintError(QStringLiteral("--text takes a text with at least one visible letter"));
            return false;
        }
        if (isSet("font")) {
            text.family = value("font");
            if (!QFontDatabase::hasFamily(text.family)) {
                PrintError(QStringLiteral("--font: no font family named \"%1\" is installed").arg(text.family));
                return false;
            }
        }
        if (isSet("text-size")) {
            if (isSet("scale")) {
                PrintError(QStringLiteral("--text-size and --scale both set the text's size; give one"));
                return false;
            }
            if (!VisibleLength::Parse(value("text-size"), &text.size) || text.size.value <= 0) {
                PrintError(QStringLiteral("--text-size takes pixels (24) or a share of the shorter side (5%)"));
                return false;
            }
        }
        if (isSet("color") && !ParseColour(value("color"), &text.colour)) {
            PrintError(QStringLiteral("--color takes #RRGGBB"));
            return false;
        }
        if (isSet("outline")) {
            const QStringList parts = value("outline").split(QLatin1Char(','));
            if (parts.size() > 2 || !ParseNumber(parts[0], &text.outlineWidth) || text.outlineWidth < 0
                || text.outlineWidth > 1000 || (parts.size() == 2 && !ParseColour(parts[1], &text.outlineColour))) {
                PrintError(QStringLiteral("--outline takes a width in pixels and an optional colour: 2 or 2,#000000"));
                return false;
            }
        }
    }
    if (isSet("scale")) {
        QString scale = value("scale");
        if (scale.endsWith(QLatin1Char('%')))
            scale.chop(1);
        if (!ParseNumber(scale, &options->scalePercent) || options->scalePercent <= 0
            || options->scalePercent > 100) {
            PrintError(QStringLiteral("--scale takes a share of the photo's width above 0 and up to 100%"));
            return false;
        }
    }
    if (isSet("margin") && !VisibleLength::Parse(value("margin"), &options->margin)) {
        PrintError(QStringLiteral("--margin takes pixels (20) or a share of the shorter side (2%)"));
        return false;
    }
    options->tile = isSet("tile");
    if (isSet("spacing")) {
        if (!options->tile) {
            PrintError(QStringLiteral("--spacing applies to --tile only"));
            return false;
        }
        if (!VisibleLength::Parse(value("spacing"), &options->spacing)) {
            PrintError(QStringLiteral("--spacing takes pixels (40) or a share of the shorter side (5%)"));
            return false;
        }
    }
    if (isSet("angle") && (!ParseNumber(value("angle"), &options->angle) || std::fabs(options->angle) > 360)) {
        PrintError(QStringLiteral("--angle takes degrees from -360 to 360"));
        return false;
    }
    return true;
}

}  // namespace

int RunVisible(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Blends a watermark image visibly into images. The output name's extension "
        "(bmp, jpg, gif, png, tif, webp, avif, heic...) picks the format."));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Image to mark."));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("Image to write."));
    parser.addOption({QStringLiteral("watermark"),
        QStringLiteral("Watermark image (any format Imprimo reads), no larger than the input."),
        QStringLiteral("LOGO")});
    parser.addOption({QStringLiteral("text"),
        QStringLiteral("Text to draw as the watermark, instead of --watermark."), QStringLiteral("TEXT")});
    parser.addOption({QStringLiteral("font"),
        QStringLiteral("Font family of the text (default: DejaVu Sans)."), QStringLiteral("FAMILY")});
    parser.addOption({QStringLiteral("text-size"),
        QStringLiteral("Text size in pixels, or N% of the photo's shorter side (default 5%)."),
        QStringLiteral("N|N%")});
    parser.addOption({QStringLiteral("color"), QStringLiteral("Colour of the text (default #FFFFFF)."),
        QStringLiteral("#RRGGBB")});
    parser.addOption({QStringLiteral("outline"),
        QStringLiteral("Outline of the text, W pixels wide, black unless a colour follows."),
        QStringLiteral("W[,#RRGGBB]")});
    parser.addOption({QStringLiteral("scale"),
        QStringLiteral("Make the watermark P% as wide as the photo (sets the text's size)."),
        QStringLiteral("P%")});
    parser.addOption({QStringLiteral("margin"),
        QStringLiteral("Distance from the edges the position touches, in pixels or M% of the shorter side."),
        QStringLiteral("M|M%")});
    parser.addOption({QStringLiteral("tile"),
        QStringLiteral("Repeat the watermark over the whole photo; --position anchors the grid.")});
    parser.addOption({QStringLiteral("spacing"),
        QStringLiteral("Gap between tiles, in pixels or S% of the shorter side (default 0)."),
        QStringLiteral("S|S%")});
    parser.addOption({QStringLiteral("angle"),
        QStringLiteral("Turn the watermark A degrees counter-clockwise."), QStringLiteral("A")});
    parser.addOption({QStringLiteral("position"),
        QStringLiteral("0..8 or a name such as \"Middle Center\" or middle-center (default: Top Left)."),
        QStringLiteral("P")});
    parser.addOption({QStringLiteral("intensity"), QStringLiteral("Intensity 0..100 (default 0)."),
        QStringLiteral("N")});
    AddBatchOptions(parser);
    AddFormatOptions(parser);
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("visible"), args, &exitCode))
        return exitCode;

    int position = 0;
    if (parser.isSet(QStringLiteral("position"))
        && !ParsePosition(parser.value(QStringLiteral("position")), &position)) {
        PrintError(QStringLiteral("--position takes 0 to 8 or a position's name, such as \"Bottom Right\""));
        return kExitFailure;
    }
    OutputFormat format;
    if (!ReadFormatOptions(parser, &format))
        return kExitFailure;
    int intensity = 0;
    if (!IntOption(parser, QStringLiteral("intensity"), 0, 100, &intensity))
        return kExitFailure;
    VisibleMarkOptions options;
    if (!ReadMarkOptions(parser, &options))
        return kExitFailure;
    options.position = position;
    const QString logo = parser.value(QStringLiteral("watermark"));
    if (!options.useText && !IsPickableImagePath(logo)) {
        PrintFileError(logo, kUnsupportedImageMessage);
        return kExitFailure;
    }
    std::vector<Job> jobs;
    if (!CollectJobs(parser, format.extension, options.useText ? QStringList() : QStringList{logo}, &jobs))
        return kExitFailure;

    RasterImage watermark;
    if (!options.useText && !WithinMemory(logo, [&] {
            QString error;
            if (watermark.Load(ReadablePath(logo), &error) && !watermark.IsNull())
                return true;
            PrintFileError(logo, error.isEmpty() ? QStringLiteral("cannot read the image") : error);
            return false;
        }))
        return kExitFailure;

    return RunJobs(parser, jobs, [&](const Job& job) {
        std::unique_ptr<RasterImage> host;
        if (!OpenInput(job.input, &host))
            return false;
        // Sizes follow each photo, so each gets its own mark.
        const bool marked = WithinMemory(job.input, [&] {
            VisibleMarkPlan plan;
            const VisibleStatus status = VisiblePlanMark(watermark, options, host->GetWidth(), host->GetHeight(), &plan);
            if (status == VisibleStatus::Ok)
                return VisibleEmbedPlacements(*host, plan.mark, plan.offsets, intensity) == VisibleStatus::Ok;
            PrintFileError(job.input,
                status == VisibleStatus::EmptyMark ? kVisibleEmptyTextMessage : kVisibleTooLargeMessage);
            return false;
        });
        if (!marked)
            return false;
        return SaveOutput(*host, job.output, format.save);
    });
}

}  // namespace imprimo::cli
