// --report: the evidence report of a verification, as a PDF file, and what
// the reader is told besides.
#include "cli.h"

#include "pdfdate.h"
#include "report.h"
#include "reporttext.h"
#include "signature.h"

namespace imprimo::cli {

namespace {

const QString kSignOption = QStringLiteral("sign");
// Must stay the same text as the "found-on" row of kTextOptions: the row registers and stores the
// option, while this name only tells ReadReportOptions to check the date.
const QString kFoundOnOption = QStringLiteral("found-on");

// One plain text option. The member pointer says which ReportDetails string receives the value, so
// a new row is enough to have the option both registered and read.
struct TextOption {
    const char* name;
    const char* valueName;
    const char* description;
    QString ReportDetails::*field;
};

const TextOption kTextOptions[] = {
    {"owner", "TEXT", "With --report: the owner of the rights, as the report names them.", &ReportDetails::owner},
    {"case-ref", "TEXT", "With --report: the case reference printed on the report.", &ReportDetails::caseRef},
    {"examiner", "TEXT", "With --report: who made the verification.", &ReportDetails::examiner},
    {"found-at", "URL", "With --report: the address or place where the suspect was found.", &ReportDetails::foundAt},
    {"found-on", "DATE", "With --report: when the suspect was found, ISO 8601 (2026-03-01 or 2026-03-01T14:30).",
        &ReportDetails::foundOn},
};

}  // namespace

void AddReportOptions(QCommandLineParser& parser)
{
    for (const TextOption& option : kTextOptions)
        parser.addOption({QString::fromLatin1(option.name), QString::fromLatin1(option.description),
            QString::fromLatin1(option.valueName)});
    parser.addOption({kSignOption,
        QStringLiteral("With --report: also write REPORT.asc, a detached ASCII-armoured OpenPGP signature of each "
                       "report, with the GnuPG secret key KEYID."),
        QStringLiteral("KEYID")});
}

// Fills details from the parsed options and stops at the first error, after printing it. On false,
// details may be partly filled.
bool ReadReportOptions(const QCommandLineParser& parser, bool reportAsked, ReportDetails* details)
{
    for (const TextOption& option : kTextOptions) {
        const QString name = QString::fromLatin1(option.name);
        if (!parser.isSet(name))
            continue;
        // Given without --report, an option is an error rather than ignored, even if its value is
        // empty, since isSet looks only at its presence.
        if (!reportAsked) {
            PrintError(QStringLiteral("--%1 is used with --report only").arg(name));
            return false;
        }
        details->*option.field = parser.value(name);
    }
    // Runs after the loop because the loop is what stores foundOn. The text is kept as typed; the
    // converted date serves only as a test here.
    if (parser.isSet(kFoundOnOption) && IsoDateOrEmpty(details->foundOn).isEmpty()) {
        PrintError(QStringLiteral("--found-on %1: not an ISO 8601 date (2026-03-01) or date and time "
                                  "(2026-03-01T14:30)")
                       .arg(details->foundOn));
        return false;
    }
    if (parser.isSet(kSignOption)) {
        if (!reportAsked) {
            PrintError(QStringLiteral("--sign is used with --report only"));
            return false;
        }
        details->signingKey = parser.value(kSignOption);
        QString why;
        // An empty key has to be refused here: WriteVerificationReport takes an empty signingKey
        // to mean that no signature was asked for, and would succeed without one.
        if (details->signingKey.isEmpty() || !SigningKeyAvailable(details->signingKey, &why)) {
            PrintError(QStringLiteral("--sign %1: %2").arg(details->signingKey, why));
            return false;
        }
    }
    return true;
}

bool ReadReportTime(QDateTime* time)
{
    if (ReportTime(time))
        return true;
    PrintError(QStringLiteral("SOURCE_DATE_EPOCH is not a whole number of seconds since 1970 (up to the year 9999)"));
    return false;
}

// Gathers the inputs, renders the PDF in memory, writes it and then, if a key is set, its
// signature. Each failure ends the work with false.
bool WriteVerificationReport(const QString& path, const Verification& v, const std::string& payload,
    const ReportSources& sources, const ReportDetails& details, const QDateTime& time)
{
    ReportInputs inputs;
    inputs.original = sources.original;
    inputs.suspect = sources.suspect;
    inputs.originalPixels = sources.originalPixels;
    inputs.originalResizedTo = sources.originalResizedTo;
    inputs.originalAddedOn = sources.originalAddedOn;
    // The order counts and differs from that of kTextOptions. All five are strings, so two swapped
    // values would still compile and land under the wrong heading.
    inputs.caseFields = {details.caseRef, details.examiner, details.owner, details.foundAt, details.foundOn};
    inputs.program = QStringLiteral("imprimo-cli");
    inputs.time = time;
    // Not the threads: they change nothing, and would make a report depend on
    // the machine's cores.
    inputs.options = sources.options;
    inputs.reproduce = sources.reproduce;
    inputs.originals = sources.originals;
    // Each digest pointer leads into inputs, so the loop below fills the report's file entries in
    // place.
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
    // The watermark is drawn on the report: read it again, it is small.
    std::unique_ptr<RasterImage> watermark;
    if (!OpenInput(sources.watermarkPath, &watermark))
        return false;
    // A borrowed pointer: the local watermark keeps ownership and must live until RenderReport
    // returns.
    inputs.watermark = watermark.get();
    const QByteArray pdf = RenderReport(v, payload, inputs);
    if (!WriteOutput(path, pdf))
        return false;
    if (details.signingKey.isEmpty())
        return true;
    QByteArray signature;
    QString why;
    // Signs the same bytes that were just written, without reading the file back. If this fails,
    // the PDF stays on disk unsigned although the result is false.
    if (!SignDetached(pdf, details.signingKey, &signature, &why)) {
        PrintFileError(path, why);
        return false;
    }
    // The suffix is added to the full name: report.pdf gets report.pdf.asc.
    return WriteOutput(path + QStringLiteral(".asc"), signature);
}

}  // namespace imprimo::cli
