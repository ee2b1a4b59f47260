// imprimo-cli robustness: how well a marked image's mark survives a fixed
// set of attacks, each verified with alignment, beside the same attacks on
// the never-marked original as a control.
#include "attacks.h"
#include "cli.h"
#include "parallel.h"
#include "verdict.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace imprimo::cli {

namespace {

// Pixels of the original times the checks run at once stay within this.
constexpr long long kRowsPixelBudget = 8LL * 1000 * 1000;

struct Row {
    std::string attack;
    bool failed = false;  // the attack itself failed (an encoder)
    Verification marked;
    Verification control;
};

// Verdict, balanced ratio, the segment test's and the pooled test's
// false-alarm probabilities, 42 characters wide.
QString Columns(const QString& verdict, const QString& balanced, const QString& falseAlarm, const QString& pooled)
{
    return QStringLiteral("%1 %2 %3 %4").arg(verdict, -13).arg(balanced, 8).arg(falseAlarm, 9).arg(pooled, 9);
}

QString Columns(const Verification& v)
{
    if (v.status == VerifyStatus::DimensionsDiffer || v.tries == 0)
        return Columns(QStringLiteral("no alignment"), QString(), QString(), QString());
    return Columns(v.code != SS_NOT_FOUND ? QStringLiteral("found") : QStringLiteral("not found"),
        QString::number(v.balanced.balancedRatio, 'f', 4), QString::number(v.balanced.falseAlarm, 'e', 1),
        QString::number(v.pooled.falseAlarm, 'e', 1));
}

void PrintTable(const std::vector<Row>& rows)
{
    const QString heading = Columns(QStringLiteral("verdict"), QStringLiteral("balanced"), QStringLiteral("FA"),
        QStringLiteral("pooled FA"));
    PrintLine(QStringLiteral("%1%2  %3").arg(QString(), -24).arg(QStringLiteral("marked"), -42).arg(
        QStringLiteral("never marked")));
    PrintLine(QStringLiteral("%1%2  %3").arg(QStringLiteral("attack"), -24).arg(heading, heading));
    int foundMarked = 0;
    int foundControl = 0;
    for (const Row& row : rows) {
        const QString name = QString::fromStdString(row.attack);
        if (row.failed) {
            PrintLine(QStringLiteral("%1%2").arg(name, -24).arg(QStringLiteral("attack failed")));
            continue;
        }
        foundMarked += row.marked.code != SS_NOT_FOUND;
        foundControl += row.control.code != SS_NOT_FOUND;
        PrintLine(QStringLiteral("%1%2  %3").arg(name, -24).arg(Columns(row.marked), Columns(row.control)));
    }
    PrintLine(QStringLiteral("found: %1 of %2 marked, %3 of %2 never marked")
                  .arg(foundMarked)
                  .arg(rows.size())
                  .arg(foundControl));
}

void PrintJson(const std::vector<Row>& rows)
{
    QJsonArray list;
    for (const Row& row : rows) {
        QJsonObject object{{QStringLiteral("attack"), QString::fromStdString(row.attack)}};
        if (row.failed) {
            object.insert(QStringLiteral("error"), QStringLiteral("attack failed"));
        } else {
            for (const auto& [key, v] : {std::pair{"marked", &row.marked}, std::pair{"control", &row.control}}) {
                object.insert(QLatin1String(key), v->status == VerifyStatus::DimensionsDiffer || v->tries == 0
                        ? QJsonValue(QStringLiteral("no alignment"))
                        : QJsonValue(VerificationJson(*v, false)));
            }
        }
        list.append(object);
    }
    PrintLine(QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("attacks"), list}}).toJson(QJsonDocument::Compact)));
}

}  // namespace

int RunRobustness(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Applies a fixed set of attacks (JPEG, WebP, AVIF, resizing, cropping, rotation, noise, filters, tone, "
        "GIF, a visible logo) to MARKED and to the never-marked original, verifies each with "
        "alignment and prints a table: verdict, balanced ratio and false-alarm probability."));
    parser.addPositionalArgument(QStringLiteral("MARKED"), QStringLiteral("The marked image."));
    parser.addOption({QStringLiteral("original"), QStringLiteral("The unmarked original image."),
        QStringLiteral("FILE")});
    AddVerifyOptions(parser);
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the table as one JSON object.")});
    int exitCode = kExitOk;
    if (!ParseArguments(parser, QStringLiteral("robustness"), args, &exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1) {
        PrintError(QStringLiteral("expected one MARKED image (see --help)"));
        return kExitFailure;
    }
    if (!RequireOption(parser, QStringLiteral("original")))
        return kExitFailure;
    std::unique_ptr<RasterImage> marked;
    std::unique_ptr<RasterImage> original;
    if (!OpenInput(parser.positionalArguments().first(), &marked)
        || !OpenInput(parser.value(QStringLiteral("original")), &original))
        return kExitFailure;
    std::string payload;
    if (!ReadVerifyOptions(parser, &payload))
        return kExitFailure;

    VerifyOptions options = AligningVerifyOptions();
    const std::vector<attacks::Attack>& list = attacks::StandardAttacks();
    std::vector<Row> rows(list.size() + 1);
    // The checks share nothing but their inputs: they run side by side, each
    // row in its own place, so the table is the same for any thread count.
    // As many at once as the memory allows: a 24 MP check alone takes a few
    // hundred MB.
    const long long pixels = static_cast<long long>(original->GetWidth()) * original->GetHeight();
    const int sideBySide = std::clamp<int>(static_cast<int>(kRowsPixelBudget / std::max(1LL, pixels)), 1,
        std::min<int>(WorkerThreads(), static_cast<int>(rows.size())));
    // Registrations at once must leave OpenCV's process-wide thread count
    // alone; one at a time they may set it to --threads.
    if (sideBySide > 1)
        options.alignOptions.threads = 0;
    // The encoders some attacks use are not all known to be safe to enter
    // from several threads at once: the attacks take turns.
    std::mutex attacking;
    std::atomic<std::size_t> next{0};
    RunTasks(sideBySide, [&](int) {
        for (std::size_t i = next++; i < rows.size(); i = next++) {
            Row& row = rows[i];
            if (i == 0) {
                row = {"none", false, Verify(*marked, *original, payload, options),
                    Verify(*original, *original, payload, options)};
                continue;
            }
            const attacks::Attack& attack = list[i - 1];
            row.attack = attack.name;
            RasterImage attackedMark, attackedOriginal;
            {
                const std::lock_guard<std::mutex> lock(attacking);
                attackedMark = attack.apply(*marked);
                attackedOriginal = attack.apply(*original);
            }
            row.failed = attackedMark.IsNull() || attackedOriginal.IsNull();
            if (!row.failed) {
                row.marked = Verify(attackedMark, *original, payload, options);
                row.control = Verify(attackedOriginal, *original, payload, options);
            }
        }
    });
    if (parser.isSet(QStringLiteral("json")))
        PrintJson(rows);
    else
        PrintTable(rows);
    return kExitOk;
}

}  // namespace imprimo::cli
