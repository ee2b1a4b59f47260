/*
 * Re-encodes images: the arguments are parsed and checked and a job list is collected before
 * anything is decoded, and the jobs then share one set of save settings.
 */
#include "cli.h"

namespace imprimo::cli {

int RunConvert(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts images; the output name's extension (bmp, jpg, gif, png, tif, webp, avif, heic...) picks the format."));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Image to read."));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("Image to write."));
    AddBatchOptions(parser);
    AddFormatOptions(parser);
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("convert"), args, &exitCode))
        return exitCode;
    OutputSettings format;
    std::vector<Job> jobs;
    if (!ReadFormatOptions(parser, &format) || !CollectJobs(parser, format.extension, {}, &jobs))
        return kExitFailure;

    return RunJobs(parser, jobs, [&format](const Job& job) {
        std::unique_ptr<RasterImage> image;
        // The && stops before SaveOutput when the input does not open, so the empty pointer is not
        // dereferenced.
        return OpenInput(job.input, &image) && SaveOutput(*image, job.output, format.save);
    });
}

}  // namespace imprimo::cli
