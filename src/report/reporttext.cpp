/*
 * Turns text from outside into forms fit for paper or a shell, and checks dates. PrintableText,
 * NameBytes and ShellWord share one walk over code points and one test for kept bytes. ShellWord
 * tries three forms, from bare to byte-escaped, and builds the last from NameBytes; ShellLine
 * joins such words.
 */
#include "reporttext.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

namespace imprimo {

namespace {

// The bytes of a name that were not UTF-8, as ArgumentText keeps them.
bool IsKeptByte(char32_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

// Characters that would not print as themselves, or would change how the
// characters around them are read.
bool Invisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:  // direction marks and overrides, joiners, soft hyphen
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return QChar::isNonCharacter(c);
    }
}

// Pads but never cuts: with 4 digits, U+00AD gives 00AD and U+1F600 gives 1F600.
QString Hex(char32_t c, int digits)
{
    return QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// Calls f with each code point; a lone surrogate is passed as it is.
template <typename F>
void ForEachCodePoint(const QString& text, F f)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, text.at(i + 1)));
            // Without this step the low half would come again as a lone surrogate.
            ++i;
        } else {
            f(static_cast<char32_t>(c.unicode()));
        }
    }
}

}  // namespace

QString PrintableText(const QString& text, const Covered& covered)
{
    QString out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t c) {
        if (IsKeptByte(c))
            out += QStringLiteral("\\x") + Hex(c - 0xDC00, 2);
        else if (c == U'\\')
            out += QStringLiteral("\\\\");
        else if (c < 0x20 || c == 0x7F)
            out += QStringLiteral("\\x") + Hex(c, 2);
        else if (Invisible(c) || (covered && c != U' ' && !covered(c)))
            out += QStringLiteral("\\u{") + Hex(c, 4) + QLatin1Char('}');
        else
            out += QString::fromUcs4(&c, 1);
    });
    return out;
}

QByteArray NameBytes(const QString& text)
{
    QByteArray bytes;
    ForEachCodePoint(text, [&](char32_t c) {
        if (IsKeptByte(c))
            bytes += static_cast<char>(c - 0xDC00);
        else
            bytes += QString::fromUcs4(&c, 1).toUtf8();
    });
    return bytes;
}

QString ShellWord(const QString& argument, const Covered& covered)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(argument).hasMatch())
        return argument;
    bool prints = true;
    ForEachCodePoint(argument, [&](char32_t c) {
        prints = prints && !IsKeptByte(c) && c >= 0x20 && c != 0x7F && !Invisible(c) && (!covered || covered(c));
    });
    // Within '...' only the quote is special, so it closes, adds an escaped quote and reopens:
    // it's becomes 'it'\''s'. An empty argument ends here too, as ''.
    if (prints) {
        QString quoted = argument;
        quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    // One character that does not print puts the whole word in bytes: é and a newline become
    // $'\xC3\xA9\x0A'.
    QString word = QStringLiteral("$'");
    for (const char byte : NameBytes(argument)) {
        // Where char is signed, byte C3 would otherwise reach Hex as FFFFFFC3.
        const auto b = static_cast<unsigned char>(byte);
        if (b == '\'' || b == '\\') {
            word += QLatin1Char('\\');
            word += QLatin1Char(static_cast<char>(b));
        } else if (b >= 0x20 && b < 0x7F) {
            word += QLatin1Char(static_cast<char>(b));
        } else {
            word += QStringLiteral("\\x") + Hex(b, 2);
        }
    }
    return word + QLatin1Char('\'');
}

QString ShellLine(const QStringList& arguments, const Covered& covered)
{
    QStringList words;
    for (const QString& argument : arguments)
        words << ShellWord(argument, covered);
    return words.join(QLatin1Char(' '));
}

// The patterns fix the shape, then Qt checks the values: 2026-02-30 fits the first pattern but is
// no date, so the result is empty.
QString IsoDateOrEmpty(const QString& text)
{
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    static const QRegularExpression dateTime(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2})?(Z|[+-]\\d{2}:\\d{2})?$"));
    if (date.match(text).hasMatch())
        return QDate::fromString(text, Qt::ISODate).isValid() ? text : QString();
    if (dateTime.match(text).hasMatch())
        return QDateTime::fromString(text, Qt::ISODate).isValid() ? text : QString();
    return {};
}

}  // namespace imprimo
