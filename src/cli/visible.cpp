#include "cli.h"
#include "filerules.h"
#include "visibleembed.h"
#include "visiblerules.h"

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

}  // namespace

int RunVisible(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Blends a watermark image visibly into images. The output name's extension "
        "(bmp, jpg, gif, png) picks the format."));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Image to mark."));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("Image to write."));
    parser.addOption({QStringLiteral("watermark"),
        QStringLiteral("Watermark image (jpg, jpeg, bmp, png or gif), no larger than the input."),
        QStringLiteral("LOGO")});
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
    if (!parser.isSet(QStringLiteral("watermark"))) {
        PrintError(QStringLiteral("--watermark is required"));
        return kExitFailure;
    }
    const QString logo = parser.value(QStringLiteral("watermark"));
    if (!IsPickableImagePath(logo)) {
        PrintFileError(logo, kUnsupportedImageMessage);
        return kExitFailure;
    }
    std::vector<Job> jobs;
    if (!CollectJobs(parser, format.extension, {logo}, &jobs))
        return kExitFailure;

    RasterImage watermark;
    if (!WithinMemory(logo, [&] {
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
        if (VisibleEmbed(*host, watermark, position, intensity) == VisibleStatus::WatermarkTooLarge) {
            PrintFileError(job.input, kVisibleTooLargeMessage);
            return false;
        }
        return SaveOutput(*host, job.output, format.save);
    });
}

}  // namespace imprimo::cli
