#include "pdfdate.h"

#include <QTimeZone>

#include <initializer_list>
#include <utility>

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

namespace {

// Replaces the stamp between `key` and the next `end` with `time` in UTC
// in place, in `format` with the suffix of the same width: a UTC suffix
// for each width Qt writes (its own time zone's or UTC's).
bool ReplaceStamp(QByteArray* pdf, const QByteArray& key, char end, const QDateTime& time, const QString& format,
    std::initializer_list<std::pair<int, const char*>> suffixes)
{
    const qsizetype start = pdf->indexOf(key);
    if (start < 0)
        return false;
    const qsizetype from = start + key.size();
    const qsizetype to = pdf->indexOf(end, from);
    if (to < 0)
        return false;
    const QByteArray stamp = time.toUTC().toString(format).toLatin1();
    for (const auto& [width, suffix] : suffixes) {
        if (to - from == width) {
            pdf->replace(from, width, stamp + suffix);
            return true;
        }
    }
    return false;
}

}  // namespace

bool SetPdfCreationDate(QByteArray* pdf, const QDateTime& time)
{
    // D:YYYYMMDDHHmmSSZ or D:YYYYMMDDHHmmSS+HH'mm'
    return ReplaceStamp(pdf, "/CreationDate (", ')', time, QStringLiteral("'D:'yyyyMMddHHmmss"),
        {{17, "Z"}, {23, "+00'00'"}});
}

bool SetXmpDate(QByteArray* pdf, const QByteArray& name, const QDateTime& time)
{
    // 2026-01-02T03:04:05Z or 2026-01-02T03:04:05+01:00
    return ReplaceStamp(pdf, name + "=\"", '"', time, QStringLiteral("yyyy-MM-ddTHH:mm:ss"),
        {{20, "Z"}, {25, "+00:00"}});
}

}  // namespace imprimo
