#include "cli.h"
#include "filerules.h"

namespace imprimo::cli {

// Reports a failed open or save on one line naming the file.
static void ReportOutcome(const QString& file, const FileOutcome& outcome)
{
    PrintFileError(file, outcome.detail);
}

int RunConvert(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts images; the output name's extension (bmp, jpg, gif, png) picks the format."));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Image to read."));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("Image to write."));
    AddBatchOptions(parser);
    parser.addOption({QStringLiteral("format"),
        QStringLiteral("Extension of the outputs in the batch form (default: the input's)."),
        QStringLiteral("EXT")});
    parser.addOption({QStringLiteral("quality"), QStringLiteral("JPEG quality 0..100 (default 75)."),
        QStringLiteral("N")});
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("convert"), args, &exitCode))
        return exitCode;
    int quality = 75;
    if (!IntOption(parser, QStringLiteral("quality"), 0, 100, &quality))
        return kExitFailure;
    std::vector<Job> jobs;
    if (!CollectJobs(parser, parser.value(QStringLiteral("format")), &jobs))
        return kExitFailure;

    return RunJobs(parser, jobs, [quality](const Job& job) {
        std::unique_ptr<RasterImage> image;
        FileOutcome outcome = OpenImageFile(job.input, &image);
        if (!outcome.ok()) {
            ReportOutcome(job.input, outcome);
            return false;
        }
        outcome = SaveImageFile(image.get(), job.output, quality);
        if (!outcome.ok()) {
            ReportOutcome(job.output, outcome);
            return false;
        }
        return true;
    });
}

}  // namespace imprimo::cli
