// What makes Qt's PDF/A-1b output the same for the same report: Qt writes a
// random document ID and the clock's time into the XMP metadata.
#pragma once

#include <QByteArray>
#include <QDateTime>

namespace imprimo {

// Replaces, in place and at the same widths (the cross-reference offsets
// stay valid), the XMP's xmp:CreateDate and xmp:ModifyDate with `time` and
// the trailer's /ID with one taken from the document's own bytes (the
// SHA-256 of the PDF with the ID blanked). False when the PDF has no such
// ID or dates.
bool MakeArchivalIdentity(QByteArray* pdf, const QDateTime& time);

}  // namespace imprimo
