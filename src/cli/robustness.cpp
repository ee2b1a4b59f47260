// imprimo-cli robustness: how well a marked image's mark survives a fixed
// set of attacks, each verified with alignment, beside the same attacks on
// the never-marked original as a control.
#include "attacks.h"
#include "cli.h"
#include "verdict.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace imprimo::cli {

namespace {

struct Row {
    std::string attack;
    bool failed = false;  // the attack itself failed (an encoder)
    Verification marked;
    Verification control;
};

// Verdict, balanced ratio and false-alarm probability, 32 characters wide.
QString Columns(const QString& verdict, const QString& balanced, const QString& falseAlarm)
{
    return QStringLiteral("%1 %2 %3").arg(verdict, -13).arg(balanced, 8).arg(falseAlarm, 9);
}

QString Columns(const Verification& v)
{
    if (v.status == VerifyStatus::DimensionsDiffer || v.tries == 0)
        return Columns(QStringLiteral("no alignment"), QString(), QString());
    return Columns(v.code != SS_NOT_FOUND ? QStringLiteral("found") : QStringLiteral("not found"),
        QString::number(v.balanced.balancedRatio, 'f', 4), QString::number(v.balanced.falseAlarm, 'e', 1));
}

void PrintTable(const std::vector<Row>& rows)
{
    const QString heading = Columns(QStringLiteral("verdict"), QStringLiteral("balanced"), QStringLiteral("FA"));
    PrintLine(QStringLiteral("%1%2  %3").arg(QString(), -24).arg(QStringLiteral("marked"), -32).arg(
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

    const VerifyOptions options = AligningVerifyOptions();
    std::vector<Row> rows;
    rows.push_back({"none", false, Verify(*marked, *original, payload, options),
        Verify(*original, *original, payload, options)});
    for (const attacks::Attack& attack : attacks::StandardAttacks()) {
        Row row;
        row.attack = attack.name;
        const RasterImage attackedMark = attack.apply(*marked);
        const RasterImage attackedOriginal = attack.apply(*original);
        row.failed = attackedMark.IsNull() || attackedOriginal.IsNull();
        if (!row.failed) {
            row.marked = Verify(attackedMark, *original, payload, options);
            row.control = Verify(attackedOriginal, *original, payload, options);
        }
        rows.push_back(std::move(row));
    }
    if (parser.isSet(QStringLiteral("json")))
        PrintJson(rows);
    else
        PrintTable(rows);
    return kExitOk;
}

}  // namespace imprimo::cli
