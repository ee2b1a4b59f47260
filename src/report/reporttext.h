// Text the report prints that came from outside: file names, case fields,
// metadata. A name can hold any bytes; printed as it is, a right-to-left
// override would turn "gpj.exe" into "exe.jpg" on paper, and a byte that is
// not UTF-8 would vanish. Such characters are printed as escapes instead.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace imprimo {

// Whether the report's font draws a character.
using Covered = std::function<bool(char32_t)>;

// The text with every character that would not print as itself escaped:
// a byte that is not UTF-8 (kept as U+DC80..U+DCFF, as the command line
// reads names) as \xNN; a control character below U+0080 as \xNN; other
// controls, direction and other invisible format characters, separators of
// lines, unassigned and private characters, and characters `covered` says
// the font lacks, as \u{XXXX}; a backslash as \\, so that no name can pass
// for an escape.
QString PrintableText(const QString& text, const Covered& covered = {});

// The bytes a name stands for: UTF-8, with U+DC80..U+DCFF as the bytes they keep.
QByteArray NameBytes(const QString& text);

// One word of a POSIX shell's command line that gives exactly the bytes of
// `argument`: as it is when it needs no quoting, '...' when every
// character prints as itself, else $'...' with \xNN escapes.
QString ShellWord(const QString& argument, const Covered& covered = {});
QString ShellLine(const QStringList& arguments, const Covered& covered = {});

// A date the user gives for when a copy was found: ISO 8601, a date
// (2026-03-01) or a date and time (2026-03-01T14:30, with seconds and a
// zone or Z when wanted). The same text back when it is one, else empty.
QString IsoDateOrEmpty(const QString& text);

}  // namespace imprimo
