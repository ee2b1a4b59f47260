// File names are bytes on this system, and need not be valid UTF-8. A
// name's text decodes UTF-8 and keeps every byte that is not part of it as
// U+DC80..U+DCFF (a lone low surrogate, which no valid UTF-8 gives), so that
// PathBytes gives the name's bytes back exactly. The command line, the
// catalog and the walks over folders all use this one form.
#pragma once

#include <QByteArray>
#include <QString>

namespace imprimo {

QString PathText(const QByteArray& path);
QByteArray PathBytes(const QString& text);
// Whether the text holds no escaped byte: Qt's own file functions, which
// encode UTF-8, then name the same file.
bool PathIsPlain(const QString& text);

}  // namespace imprimo
