// imprimo-cli identify: which catalogued original a copy was made from, and
// with --verify whether it carries the owner's mark.
#include "candidateverify.h"
#include "catalog.h"
#include "cli.h"
#include "filedigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace imprimo::cli {

namespace {

// The keys are those VerificationJson uses for its alignment object, without gain and offset.
// RunIdentify calls this for matches only; a candidate that is no match gets a JSON null instead.
QJsonObject TransformJson(const AlignmentResult& a)
{
    return QJsonObject{
        {QStringLiteral("scale"), a.scale},
        {QStringLiteral("angle_degrees"), a.angleDegrees},
        {QStringLiteral("shift_x"), a.shiftX},
        {QStringLiteral("shift_y"), a.shiftY},
        {QStringLiteral("mirrored"), a.mirrored},
        {QStringLiteral("covered_share"), a.coveredShare},
    };
}

// The evidence reports of one identify run, one per verified match, in one
// folder: SUSPECT-report.pdf for a suspect's first match, SUSPECT-report-2.pdf
// for its second, and so on; a name already given in the run (two suspects
// of the same name from two folders) takes the next number.
class ReportNames {
public:
    explicit ReportNames(QString folder) : m_folder(std::move(folder)) {}

    // Counts up from 1 until a name is free in this run and records it. For a/scan.jpg and then
    // b/scan.png it gives scan-report.pdf and scan-report-2.pdf. The disk is not consulted here;
    // an existing file is the business of ReportMaySpare.
    QString Next(const QString& suspectPath)
    {
        const QFileInfo info(suspectPath);
        // Only the last extension goes: photo.v2.jpg gives photo.v2. A name such as .jpg has
        // nothing before its last dot, so the whole file name stands in for the empty stem.
        const QString stem = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
        for (int n = 1;; ++n) {
            const QString name = stem
                + (n == 1 ? QStringLiteral("-report.pdf") : QStringLiteral("-report-%1.pdf").arg(n));
            // Case-insensitive file systems would make A- and a-report one file.
            if (!m_given.contains(name.toCaseFolded())) {
                // Only the set holds the folded form; the path returned keeps the letter case of
                // the suspect's name.
                m_given.insert(name.toCaseFolded());
                return QDir(m_folder).filePath(name);
            }
        }
    }

private:
    QString m_folder;
    QSet<QString> m_given;
};

// The generated name may be an input of the command, or a file of the
// user's that is no report: neither is written over.
bool ReportMaySpare(const QString& path, const QStringList& inputs)
{
    // The job has an empty input because just its output is to be compared with the inputs.
    if (!CheckOutputsSpareInputs({Job{QString(), path}}, inputs))
        return false;
    QFile existing(ReadablePath(path));
    // A path where nothing exists passes. An existing file that cannot be opened, or that is
    // shorter than five bytes or starts otherwise, stops the report.
    if (existing.exists() && (!existing.open(QIODevice::ReadOnly) || !existing.read(5).startsWith("%PDF-"))) {
        PrintFileError(path, QStringLiteral("exists and is not a PDF report; nothing was written"));
        return false;
    }
    return true;
}

// What to say when the best two matches are close: several originals fit
// equally (nothing separates them: smooth pictures of one shape), or two
// are nearly identical (a burst) and the best fits by its patches' agreement.
QString Closeness(const catalog::Candidate& best, const catalog::Candidate& next)
{
    // Agreements are shares of 1, shown as percentages. With 0.912 and 0.900 the gap is 0.012: too
    // wide for the first message, below 0.03, so the second one reads 91.2 % and 90.0 %.
    const double gap = best.agreement - next.agreement;
    // Both figures have to be close. Equal agreements with scores 0.02 apart fall through to the
    // second message, because the score still tells the two originals apart.
    if (gap <= 0.005 && best.score - next.score <= 0.005)
        return QStringLiteral("several originals fit equally: nothing tells them apart");
    if (gap < 0.03)
        return QStringLiteral("2 originals are nearly identical; the best fits by %1 % of its patches, the next by %2 %")
            .arg(100.0 * best.agreement, 0, 'f', 1)
            .arg(100.0 * next.agreement, 0, 'f', 1);
    // An empty result means that the best match stands clear; the caller tests for it and then
    // prints no note.
    return QString();
}

}  // namespace

// Runs in two stages. First the options, the report folder, the catalogs and the key are checked,
// and a failure there ends the command before a suspect is opened. Then the suspects are taken one
// at a time: rank the candidates, optionally verify each match and write its report, print the
// result, and fold the outcome into one exit status.
int RunIdentify(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Finds the original each SUSPECT was made from in catalogs of originals: candidates ranked "
        "by their descriptors, the best confirmed by registration. A candidate is a match only when "
        "the suspect registers onto it. With --verify, also verifies the mark against each match. "
        "Exit status 0 when every suspect has a match (and with --verify an authenticated one), "
        "1 when not, 2 on error."));
    parser.addPositionalArgument(QStringLiteral("SUSPECT"), QStringLiteral("Images to identify."),
        QStringLiteral("SUSPECT..."));
    parser.addOption({QStringLiteral("catalog"),
        QStringLiteral("A catalog file; give it several times to search several."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("top"),
        QStringLiteral("Candidates confirmed and shown per suspect (default 5)."), QStringLiteral("K")});
    parser.addOption({QStringLiteral("json"),
        QStringLiteral("Print one JSON object per suspect and line: its candidates, best first.")});
    parser.addOption({QStringLiteral("verify"),
        QStringLiteral("Verify the mark of --watermark and the key against every match; each match "
                       "verified counts in the false-alarm probability.")});
    parser.addOption({QStringLiteral("report"),
        QStringLiteral("With --verify: write the evidence report of every match verified into the folder "
                       "DIR, SUSPECT-report.pdf for a suspect's first match, SUSPECT-report-2.pdf for its "
                       "second... With SOURCE_DATE_EPOCH set, the same inputs give the same bytes."),
        QStringLiteral("DIR")});
    AddVerifyOptions(parser);
    AddReportOptions(parser);
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("identify"), args, &exitCode))
        return exitCode;
    int top = 5;
    if (!IntOption(parser, QStringLiteral("top"), 1, 100, &top) || !RequireOption(parser, QStringLiteral("catalog")))
        return kExitFailure;
    if (parser.positionalArguments().isEmpty()) {
        PrintError(QStringLiteral("expected SUSPECT images (see --help)"));
        return kExitFailure;
    }
    const bool verify = parser.isSet(QStringLiteral("verify"));
    // Refused rather than ignored: without --verify the mark is not looked for, and the output
    // would not show that the option had no effect.
    if (!verify && parser.isSet(QStringLiteral("watermark"))) {
        PrintError(QStringLiteral("--watermark is used with --verify only"));
        return kExitFailure;
    }

    const bool report = parser.isSet(QStringLiteral("report"));
    const QString reportFolder = parser.value(QStringLiteral("report"));
    QDateTime reportTime;
    ReportDetails reportDetails;
    if (!ReadReportOptions(parser, report, &reportDetails))
        return kExitFailure;
    if (report) {
        if (!verify) {
            PrintError(QStringLiteral("--report is used with --verify only"));
            return kExitFailure;
        }
        if (!RequireOption(parser, QStringLiteral("report")) || !ReadReportTime(&reportTime))
            return kExitFailure;
        // Tested before the catalogs are opened and the key is read, so a wrong DIR costs no
        // search and no typing at the prompt.
        if (!IsFolder(reportFolder)) {
            PrintError(QStringLiteral("%1: not a folder").arg(reportFolder));
            return kExitFailure;
        }
    }
    // What a report must never replace; the originals verified join it.
    QStringList inputs = parser.positionalArguments() + parser.values(QStringLiteral("catalog"));
    inputs.append(parser.value(QStringLiteral("watermark")));
    // A lone - means that the key comes from standard input, so there is no file to protect.
    if (parser.value(QStringLiteral("key-file")) != QLatin1String("-"))
        inputs.append(parser.value(QStringLiteral("key-file")));
    // An option that was not given yields an empty string above; these are dropped so that the
    // list holds file names only.
    inputs.removeAll(QString());
    ReportNames reportNames(reportFolder);

    // Owns the catalogs, while the vector below holds plain pointers to them for Identify. Moving
    // a unique_ptr leaves the catalog itself in place, so pointers taken before the move stay
    // valid as long as this vector lives.
    std::vector<std::unique_ptr<catalog::Catalog>> opened;
    std::vector<const catalog::Catalog*> catalogs;
    for (const QString& path : parser.values(QStringLiteral("catalog"))) {
        QString error;
        auto c = catalog::Catalog::Open(path, false, &error);
        if (!c) {
            PrintFileError(path, error);
            // One catalog that does not open ends the run. Searching the rest could report no
            // match for a suspect whose original is in the catalog left out.
            return kExitFailure;
        }
        catalogs.push_back(c.get());
        opened.push_back(std::move(c));
    }
    std::string payload;
    // The key is read once, after the catalogs have opened, and the payload built from it serves
    // all suspects.
    if (verify && !ReadVerifyOptions(parser, &payload))
        return kExitFailure;
    const bool json = parser.isSet(QStringLiteral("json"));
    catalog::IdentifyOptions options;
    options.top = top;

    // Holds the worst outcome so far. An error overwrites a 1, but a 1 is set only over kExitOk.
    // If the first suspect has no match and the second does not open, the command ends with
    // kExitFailure, whatever the third gives.
    int status = kExitOk;
    for (const QString& suspectPath : parser.positionalArguments()) {
        std::unique_ptr<RasterImage> suspect;
        // A suspect that does not open is skipped and the others are still searched, whereas a
        // failure of Identify below ends the command.
        if (!OpenInput(suspectPath, &suspect)) {
            status = kExitFailure;
            continue;
        }
        std::vector<catalog::Candidate> candidates;
        QString error;
        if (!catalog::Identify(*suspect, catalogs, options, &candidates, &error)) {
            PrintError(error);
            return kExitFailure;
        }
        // Counted before the loop because the headline shows the number and because every
        // verification below needs the full count, not the count so far.
        const int matches = static_cast<int>(
            std::count_if(candidates.begin(), candidates.end(), [](const catalog::Candidate& c) { return c.match; }));
        // Belongs to one suspect: a single authenticated match is enough, even if its other
        // matches show no mark.
        bool authenticated = false;
        QJsonArray list;
        QStringList lines{QStringLiteral("%1: %2 %3").arg(suspectPath).arg(matches).arg(
            matches == 1 ? QStringLiteral("match") : QStringLiteral("matches"))};
        int rank = 0;
        // Differs from rank, which also counts candidates that are no match and originals that did
        // not open. If the first of two matches cannot be opened, the second has rank 2 but is the
        // first one verified.
        int verified = 0;
        for (const catalog::Candidate& c : candidates) {
            ++rank;
            QJsonObject o{{QStringLiteral("path"), c.path}, {QStringLiteral("catalog"), c.catalog},
                {QStringLiteral("sha256"), QString::fromLatin1(c.sha256)}, {QStringLiteral("score"), c.score},
                {QStringLiteral("agreement"), c.agreement},
                {QStringLiteral("match"), c.match}, {QStringLiteral("votes"), c.votes},
                {QStringLiteral("global_distance"), c.globalDistance},
                {QStringLiteral("transform"), c.match ? QJsonValue(TransformJson(c.transform)) : QJsonValue()}};
            if (!c.problem.isEmpty())
                o.insert(QStringLiteral("problem"), c.problem);
            // The padded word has eight characters, like "no match", so the scores stand in one
            // column.
            lines.append(QStringLiteral("  %1. %2 %3 %4").arg(rank).arg(
                c.match ? QStringLiteral("match   ") : QStringLiteral("no match"), QString::number(c.score, 'f', 3), c.path));
            if (c.match)
                lines.last() += QStringLiteral(" (%1)").arg(catalog::DescribeTransform(c.transform));
            // The export is looked at for matches only. For the others the key is still written,
            // with a JSON null, so readers of the JSON find the same key in each candidate.
            const bool fromExport = c.match && !c.likelyExport.path.isEmpty();
            o.insert(QStringLiteral("export"), fromExport ? QJsonValue(ExportJson(c.likelyExport)) : QJsonValue());
            if (fromExport)
                lines.append(QStringLiteral("     copy of the %1 px export of %2 (%3)")
                                 .arg(c.likelyExport.LongSide())
                                 .arg(c.likelyExport.date.toString(QStringLiteral("yyyy-MM-dd")), c.likelyExport.path));
            if (!c.problem.isEmpty())
                lines.last() += QStringLiteral(" (%1)").arg(c.problem);
            if (verify && c.match) {
                std::unique_ptr<RasterImage> original;
                // An original that does not open makes the exit status an error, but the candidate
                // stays in the output. Its JSON then has no verification key, which sets it apart
                // from one verified without finding the mark.
                if (!OpenInput(c.path, &original)) {
                    status = kExitFailure;
                } else {
                    VerifyOptions verifyOptions = AligningVerifyOptions();
                    // The aligned result is asked for only when a report is to be written, as in
                    // RunExtract.
                    verifyOptions.keepAligned = report;
                    // The export this copy most likely came from: its grid is tried first.
                    if (!c.likelyExport.path.isEmpty())
                        verifyOptions.exportLongSides = {c.likelyExport.LongSide()};
                    // Takes the number of matches because trying several originals gives chance
                    // more openings: the false-alarm probability has to account for all of them.
                    // Passing 1 here would make the result look stronger than it is.
                    const Verification v =
                        catalog::VerifyCandidate(*suspect, *original, payload, matches, verifyOptions);
                    ++verified;
                    authenticated = authenticated || v.code != SS_NOT_FOUND;
                    // False leaves the extracted string out of the JSON; RunExtract passes true.
                    QJsonObject verification = VerificationJson(v, false);
                    lines.append(QStringLiteral("     %1 (false alarm %2)")
                                     .arg(QString::fromLatin1(v.code != SS_NOT_FOUND ? kAuthenticatedMessage
                                                                                    : kNotFoundMessage),
                                         QString::fromStdString(DescribeFalseAlarm(v.balanced.falseAlarm))));
                    if (report) {
                        // Has to come before ReportMaySpare, which compares the report's path with
                        // this list. The list grows over the whole run, so originals verified for
                        // earlier suspects stay covered.
                        inputs.append(c.path);
                        // The name is used up even if the check below refuses it, so the suspect's
                        // next match goes on with the next number.
                        const QString reportPath = reportNames.Next(suspectPath);
                        ReportSources sources;
                        sources.originalPath = c.path;
                        sources.suspectPath = suspectPath;
                        sources.watermarkPath = parser.value(QStringLiteral("watermark"));
                        // Plain pointers into images owned by this iteration and by the suspect's
                        // loop, so the report has to be written before this block ends.
                        sources.original = original.get();
                        sources.suspect = suspect.get();
                        sources.originalPixels = QSize(original->GetWidth(), original->GetHeight());
                        sources.originals = matches;
                        sources.originalAddedOn = c.addedOn;
                        // The same comparison as an extract command for this one original. Names
                        // are made absolute so that it does not depend on the current folder, and
                        // the key is not part of it.
                        sources.reproduce = {QStringLiteral("extract"), QStringLiteral("--original"),
                            AbsoluteName(c.path), QStringLiteral("--watermark"),
                            AbsoluteName(sources.watermarkPath), QStringLiteral("--align"),
                            AbsoluteName(suspectPath)};
                        sources.options = {
                            {QStringLiteral("Command"), QStringLiteral("imprimo-cli identify --verify")},
                            {QStringLiteral("Catalog"), QFileInfo(c.catalog).absoluteFilePath()},
                            {QStringLiteral("Original found"),
                                QStringLiteral("match %1 of %2 verified for this suspect; candidate %3, score %4")
                                    .arg(verified)
                                    .arg(matches)
                                    .arg(rank)
                                    .arg(c.score, 0, 'f', 3)},
                            {QStringLiteral("Alignment"), QStringLiteral("on: the suspect is registered onto each match")},
                            {QStringLiteral("Threshold"), QStringLiteral("%1 %").arg(static_cast<double>(kDefaultThreshold))},
                        };
                        // The file is written only after the check has passed. A refusal or a
                        // failed write sets the error status, but the verdict is still printed,
                        // just without a report entry.
                        if (ReportMaySpare(reportPath, inputs)
                            && WriteVerificationReport(reportPath, v, payload, sources, reportDetails, reportTime)) {
                            verification.insert(QStringLiteral("report"), reportPath);
                            lines.append(QStringLiteral("     report: %1").arg(reportPath));
                        } else {
                            status = kExitFailure;
                        }
                    }
                    o.insert(QStringLiteral("verification"), verification);
                }
            }
            list.append(o);
        }
        // Two matches that fit alike: said, rather than one named as if nothing
        // else came close.
        const QString closeness = matches >= 2 ? Closeness(candidates[0], candidates[1]) : QString();
        // Index 1 is the place right below the headline, which the list has held since it was
        // created, so the note comes before the candidates.
        if (!closeness.isEmpty())
            lines.insert(1, QStringLiteral("  ") + closeness);
        if (json) {
            QJsonObject o{{QStringLiteral("suspect"), suspectPath}, {QStringLiteral("candidates"), list}};
            if (!closeness.isEmpty())
                o.insert(QStringLiteral("note"), closeness);
            // The compact form has no line breaks, which is what keeps it to one object per line.
            PrintLine(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } else {
            PrintLine(lines.join(QLatin1Char('\n')));
        }
        // Without --verify a match is enough. With it, a suspect that has matches but no
        // authenticated one also gives 1. An error noted earlier is left as it is.
        if (status == kExitOk && (matches == 0 || (verify && !authenticated)))
            status = 1;
    }
    return status;
}

}  // namespace imprimo::cli
