// --report: the evidence report of a verification, as a PDF file.
#include "cli.h"

#include "pdfdate.h"
#include "report.h"

namespace imprimo::cli {

bool ReadReportTime(QDateTime* time)
{
    if (ReportTime(time))
        return true;
    PrintError(QStringLiteral("SOURCE_DATE_EPOCH is not a whole number of seconds since 1970 (up to the year 9999)"));
    return false;
}

bool WriteVerificationReport(const QString& path, const Verification& v, const std::string& payload,
    const ReportSources& sources, const QDateTime& time)
{
    ReportInputs inputs;
    inputs.original = sources.original;
    inputs.suspect = sources.suspect;
    inputs.program = QStringLiteral("imprimo-cli");
    inputs.time = time;
    // Not the threads: they change nothing, and would make a report depend on
    // the machine's cores.
    inputs.options = sources.options;
    inputs.originals = sources.originals;
    const std::pair<const QString*, FileDigest*> files[] = {
        {&sources.originalPath, &inputs.originalFile},
        {&sources.suspectPath, &inputs.suspectFile},
        {&sources.watermarkPath, &inputs.watermarkFile},
    };
    for (const auto& [file, digest] : files) {
        QString why;
        if (!DigestFile(*file, digest, &why, ReadablePath(*file))) {
            PrintFileError(*file, QStringLiteral("cannot read the file for the report: %1").arg(why));
            return false;
        }
    }
    return WriteOutput(path, RenderReport(v, payload, inputs));
}

}  // namespace imprimo::cli
