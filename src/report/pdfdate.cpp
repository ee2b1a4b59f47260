#include "pdfdate.h"

#include <QTimeZone>

namespace imprimo {

bool ReportTime(QDateTime* time)
{
    const QByteArray epoch = qgetenv("SOURCE_DATE_EPOCH");
    if (epoch.isEmpty()) {
        *time = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());
        return true;
    }
    bool ok = false;
    const qlonglong seconds = epoch.toLongLong(&ok);
    // Up to the year 9999: the PDF date has four digits for the year.
    if (!ok || seconds < 0 || seconds > 253402300799LL)
        return false;
    *time = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    return true;
}

bool SetPdfCreationDate(QByteArray* pdf, const QDateTime& time)
{
    static const QByteArray kKey = "/CreationDate (";
    const qsizetype start = pdf->indexOf(kKey);
    if (start < 0)
        return false;
    const qsizetype from = start + kKey.size();
    const qsizetype end = pdf->indexOf(')', from);
    if (end < 0)
        return false;
    const QByteArray stamp = time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    QByteArray date = "D:" + stamp;
    switch (end - from) {
    case 17:  // D:YYYYMMDDHHmmSSZ
        date += 'Z';
        break;
    case 23:  // D:YYYYMMDDHHmmSS+HH'mm'
        date += "+00'00'";
        break;
    default:
        return false;
    }
    pdf->replace(from, date.size(), date);
    return true;
}

}  // namespace imprimo
