// imprimo-cli identify: which catalogued original a copy was made from, and
// with --verify whether it carries the owner's mark.
#include "candidateverify.h"
#include "catalog.h"
#include "cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace imprimo::cli {

namespace {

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

QString TransformText(const AlignmentResult& a)
{
    return QStringLiteral("scale %1, angle %2, shift %3 %4%5")
        .arg(a.scale, 0, 'f', 3)
        .arg(a.angleDegrees, 0, 'f', 1)
        .arg(a.shiftX, 0, 'f', 0)
        .arg(a.shiftY, 0, 'f', 0)
        .arg(a.mirrored ? QStringLiteral(", mirrored") : QString());
}

}  // namespace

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
    AddVerifyOptions(parser);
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
    if (!verify && parser.isSet(QStringLiteral("watermark"))) {
        PrintError(QStringLiteral("--watermark is used with --verify only"));
        return kExitFailure;
    }

    std::vector<std::unique_ptr<catalog::Catalog>> opened;
    std::vector<const catalog::Catalog*> catalogs;
    for (const QString& path : parser.values(QStringLiteral("catalog"))) {
        QString error;
        auto c = catalog::Catalog::Open(path, false, &error);
        if (!c) {
            PrintFileError(path, error);
            return kExitFailure;
        }
        catalogs.push_back(c.get());
        opened.push_back(std::move(c));
    }
    std::string payload;
    if (verify && !ReadVerifyOptions(parser, &payload))
        return kExitFailure;
    const bool json = parser.isSet(QStringLiteral("json"));
    catalog::IdentifyOptions options;
    options.top = top;

    int status = kExitOk;
    for (const QString& suspectPath : parser.positionalArguments()) {
        std::unique_ptr<RasterImage> suspect;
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
        const int matches = static_cast<int>(
            std::count_if(candidates.begin(), candidates.end(), [](const catalog::Candidate& c) { return c.match; }));
        bool authenticated = false;
        QJsonArray list;
        QStringList lines{QStringLiteral("%1: %2 %3").arg(suspectPath).arg(matches).arg(
            matches == 1 ? QStringLiteral("match") : QStringLiteral("matches"))};
        int rank = 0;
        for (const catalog::Candidate& c : candidates) {
            ++rank;
            QJsonObject o{{QStringLiteral("path"), c.path}, {QStringLiteral("catalog"), c.catalog},
                {QStringLiteral("sha256"), QString::fromLatin1(c.sha256)}, {QStringLiteral("score"), c.score},
                {QStringLiteral("match"), c.match}, {QStringLiteral("votes"), c.votes},
                {QStringLiteral("global_distance"), c.globalDistance},
                {QStringLiteral("transform"), c.match ? QJsonValue(TransformJson(c.transform)) : QJsonValue()}};
            if (!c.problem.isEmpty())
                o.insert(QStringLiteral("problem"), c.problem);
            lines.append(QStringLiteral("  %1. %2 %3 %4").arg(rank).arg(
                c.match ? QStringLiteral("match   ") : QStringLiteral("no match"), QString::number(c.score, 'f', 3), c.path));
            if (c.match)
                lines.last() += QStringLiteral(" (%1)").arg(TransformText(c.transform));
            if (!c.problem.isEmpty())
                lines.last() += QStringLiteral(" (%1)").arg(c.problem);
            if (verify && c.match) {
                std::unique_ptr<RasterImage> original;
                if (!OpenInput(c.path, &original)) {
                    status = kExitFailure;
                } else {
                    const Verification v =
                        catalog::VerifyCandidate(*suspect, *original, payload, matches, AligningVerifyOptions());
                    authenticated = authenticated || v.code != SS_NOT_FOUND;
                    o.insert(QStringLiteral("verification"), VerificationJson(v, false));
                    lines.append(QStringLiteral("     %1 (false alarm %2)")
                                     .arg(QString::fromLatin1(v.code != SS_NOT_FOUND ? kAuthenticatedMessage
                                                                                    : kNotFoundMessage),
                                         QString::fromStdString(DescribeFalseAlarm(v.balanced.falseAlarm))));
                }
            }
            list.append(o);
        }
        if (json) {
            const QJsonObject o{{QStringLiteral("suspect"), suspectPath}, {QStringLiteral("candidates"), list}};
            PrintLine(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } else {
            PrintLine(lines.join(QLatin1Char('\n')));
        }
        if (status == kExitOk && (matches == 0 || (verify && !authenticated)))
            status = 1;
    }
    return status;
}

}  // namespace imprimo::cli
