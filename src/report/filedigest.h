// What the report says of a file it names: its name, size and SHA-256; the
// catalog of originals records and checks its files by the same digest.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace imprimo {

struct FileDigest {
    QString name;       // the file's name, without its folder
    qint64 size = -1;   // bytes; -1 when there is no file (an unsaved image)
    QByteArray sha256;  // 64 lower-case hexadecimal digits; empty when there is no file
    QString folder;     // its folder, absolute; bytes not valid UTF-8 kept as U+DC80..U+DCFF
    QDateTime modified; // its last modification, in UTC; invalid when there is no file
};

// The path made absolute by its text alone (a relative one joined to the
// current folder), so that a name's bytes that are not UTF-8 stay as they
// are; Qt's own absolute paths go through the locale's encoding.
QString AbsoluteName(const QString& path);

// Reads the file at path (through `readable`, a path Qt can open that names
// the same file, when the name itself is not valid UTF-8). False with *error
// set when it cannot be read.
bool DigestFile(const QString& path, FileDigest* digest, QString* error, const QString& readable = {});

// The SHA-256 of bytes already read: 32 bytes, not hexadecimal.
QByteArray Sha256(const QByteArray& bytes);

}  // namespace imprimo
