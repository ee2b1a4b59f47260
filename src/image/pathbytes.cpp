/*
 * Converts between a file name's raw bytes and a QString in both directions. The decoder checks
 * UTF-8 strictly and turns each byte it rejects into one code unit; the encoder finds those units
 * with the same test that the plainness check uses, so the three must agree on the escape range.
 */
#include "pathbytes.h"

namespace imprimo {

namespace {

constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// A low surrogate right after a high one is half of a real character: U+10480 is D801 DC80, and
// its second unit is not the byte 0x80.
bool IsEscapedByte(const QString& text, qsizetype i)
{
    const char16_t u = text[i].unicode();
    return u >= kFirstEscape && u <= kLastEscape && (i == 0 || !text[i - 1].isHighSurrogate());
}

}  // namespace

bool PathIsPlain(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (IsEscapedByte(text, i))
            return false;
    return true;
}

QString PathText(const QByteArray& path)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(path.constData());
    const auto size = static_cast<size_t>(path.size());
    QString text;
    text.reserve(static_cast<qsizetype>(size));
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        // Stays 0 for stray continuation bytes, C0, C1 and F5 to FF, which makes the sequence
        // invalid below.
        size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        }
        bool valid = length > 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0u) == 0x80u;
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if (valid && length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid && length == 4 && (code < 0x10000 || code > 0x10FFFF))
            valid = false;
        if (!valid) {
            // ASCII always decodes, so lead is at least 0x80 here and the unit falls in
            // DC80..DCFF. Only this byte is consumed: E2 82 41 gives DCE2, DC82, then A.
            text.append(QChar(static_cast<char16_t>(0xDC00 + lead)));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(static_cast<char16_t>(code)));
        }
        i += length;
    }
    return text;
}

QByteArray PathBytes(const QString& text)
{
    QByteArray bytes;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsEscapedByte(text, i))
            continue;
        // The run between escapes is encoded whole, which keeps surrogate pairs together.
        bytes += QStringView(text).sliced(from, i - from).toUtf8();
        bytes += static_cast<char>(text[i].unicode() - 0xDC00);
        from = i + 1;
    }
    return bytes + QStringView(text).sliced(from).toUtf8();
}

}  // namespace imprimo
