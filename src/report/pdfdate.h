// The date a PDF says it was made. Qt's PDF writer has no setting for it and
// writes the current local time; reproducible reports need a given one.
#pragma once

#include <QByteArray>
#include <QDateTime>

namespace imprimo {

// The time a report is made: SOURCE_DATE_EPOCH when set (seconds since
// 1970, as reproducible builds define it), else now; in UTC. False when
// SOURCE_DATE_EPOCH is set but not such a number.
bool ReportTime(QDateTime* time);

// Replaces the /CreationDate of a PDF written by QPdfWriter with `time` in
// place: the date has the same width, so the cross-reference offsets stay
// valid. Qt writes "D:YYYYMMDDHHmmSSZ" in UTC and "D:YYYYMMDDHHmmSS+HH'mm'"
// elsewhere; the same instant in UTC is written in the form found. False
// when the PDF holds no such date.
bool SetPdfCreationDate(QByteArray* pdf, const QDateTime& time);

// The same for an XMP date attribute `name` (xmp:CreateDate...), written
// 2026-01-02T03:04:05Z or with the offset +01:00.
bool SetXmpDate(QByteArray* pdf, const QByteArray& name, const QDateTime& time);

}  // namespace imprimo
