/*
 * Replaces what varies between runs in a finished PDF: the XMP dates are set first, so that the
 * ID, blanked and then taken from a digest of all the bytes, rests on the given time.
 */
#include "pdfarchive.h"

#include "filedigest.h"
#include "pdfdate.h"

namespace imprimo {

bool MakeArchivalIdentity(QByteArray* pdf, const QDateTime& time)
{
    if (!SetXmpDate(pdf, "xmp:CreateDate", time) || !SetXmpDate(pdf, "xmp:ModifyDate", time))
        return false;
    // "/ID [ <32 hex> <32 hex> ]", the last in the file (the trailer's).
    static const QByteArray kKey = "/ID [";
    const qsizetype at = pdf->lastIndexOf(kKey);
    if (at < 0)
        return false;
    const qsizetype end = pdf->indexOf(']', at);
    if (end < 0)
        return false;
    QByteArray ids = pdf->mid(at + kKey.size(), end - at - kKey.size());
    const QByteArray trimmed = ids.trimmed();
    // Two IDs of 32 digits in angle brackets and one blank make 69 characters; with another layout
    // the new digits, 16 bytes as 32 digits, would not fit in place.
    if (trimmed.size() != 2 * 34 + 1 || !trimmed.startsWith('<') || !trimmed.endsWith('>'))
        return false;
    // The ID blanked, then the document's own digest in its place.
    for (char& c : ids)
        if (c != '<' && c != '>' && c != ' ')
            c = '0';
    pdf->replace(at + kKey.size(), ids.size(), ids);
    const QByteArray id = Sha256(*pdf).left(16).toHex();
    const qsizetype first = pdf->indexOf('<', at);
    const qsizetype second = pdf->indexOf('<', first + 1);
    pdf->replace(first + 1, id.size(), id);
    pdf->replace(second + 1, id.size(), id);
    return true;
}

}  // namespace imprimo
