/*
 * Turns one command line into a batch of visible marks: the arguments become settings, the
 * settings one ExportOptions, and RunJobs passes each collected job to ExportJob with those same
 * options. What the jobs share, the logo's pixels included, is settled before RunJobs starts, so a
 * bad option or an unreadable logo ends the command first.
 */
#include "cli.h"
#include "exportsettings.h"
#include "filerules.h"

namespace imprimo::cli {

int RunVisible(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Blends a watermark image visibly into images. The output name's extension "
        "(bmp, jpg, gif, png, tif, webp, avif, heic...) picks the format."));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Image to mark."));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("Image to write."));
    // --watermark is the name this command has always had for the logo;
    // --logo is the name `apply` gives it, where --watermark is the 1-bit one.
    parser.addOption({{QStringLiteral("watermark"), QStringLiteral("logo")},
        QStringLiteral("Watermark image (any format Imprimo reads), no larger than the input."),
        QStringLiteral("LOGO")});
    AddTableOptions(parser, ExportOptionGroup::Visible);
    AddBatchOptions(parser);
    AddFormatOptions(parser);
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("visible"), args, &exitCode))
        return exitCode;

    OutputSettings format;
    if (!ReadFormatOptions(parser, &format))
        return kExitFailure;
    // A logo given under this command's own name is moved to the key `apply` uses, so
    // ReadVisibleSettings finds it there.
    OptionValues values = TableValues(parser);
    if (values.contains(QStringLiteral("watermark")))
        values.insert(QStringLiteral("logo"), values.take(QStringLiteral("watermark")));
    VisibleSettings settings;
    QString error;
    if (!ReadVisibleSettings(values, &settings, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    // A text mark needs no logo file, so the path check, the extra path for CollectJobs and the
    // loading are all skipped for it.
    const bool useText = settings.mark.useText;
    const QString& logo = settings.logoPath;
    if (!useText && !IsPickableImagePath(logo)) {
        PrintFileError(logo, kUnsupportedImageMessage);
        return kExitFailure;
    }
    std::vector<Job> jobs;
    if (!CollectJobs(parser, format.extension, useText ? QStringList() : QStringList{logo}, &jobs))
        return kExitFailure;

    ExportOptions options;
    options.visible = true;
    options.mark = settings.mark;
    options.intensity = settings.intensity;
    options.save = format.save;
    // The logo is decoded once for all jobs. The lambda prints the reason of a failed load itself.
    if (!useText && !WithinMemory(logo, [&] {
            if (LoadExportLogo(ReadablePath(logo), &options.logo, &error))
                return true;
            PrintFileError(logo, error);
            return false;
        }))
        return kExitFailure;

    const ExportFileAccess access = CliFileAccess();
    // The lambda holds options and access by reference; both live until RunJobs has returned.
    return RunJobs(parser, jobs,
        [&options, &access](const Job& job) { return ExportJob(job.input, job.output, options, access); });
}

}  // namespace imprimo::cli
