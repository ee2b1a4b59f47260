// File names as the system gives them, in the form of pathbytes.h: how
// they are shown, read and found in folders, so that a name found on disk
// opens again, byte for byte, and shows what it is.
#pragma once

#include <QByteArray>
#include <QString>

#include "pathbytes.h"

#include <functional>

namespace imprimo {

// A name (or a line naming files) as a person may read it: kept bytes as
// \xHH, control characters as \n, \r, \t or \xHH, and the characters that
// reorder or hide text (bidirectional controls, zero-width marks) as
// \uHHHH, so that a name shows what it is and cannot disguise itself.
QString ShownName(const QString& text, bool keepTabs = false);

// Reads a regular file by its exact bytes, at most `limit` bytes: a FIFO,
// a device or a folder is refused at once with what it is, a larger file
// with its bound. The size may change while it is read: never more than
// one byte past the limit is read.
bool ReadRegularFile(const QString& path, qint64 limit, QByteArray* data, QString* error);

// The files below a folder, by their bytes: found(file) for each regular
// file (links to files included), unreadable(folder, reason) for each
// folder that could not be listed; hidden names (a leading '.') are passed
// over. With recursive, subfolders too (links to folders only with
// followLinks, each folder once, so a loop ends).
void WalkFolder(const QString& folder, bool recursive, bool followLinks,
    const std::function<void(const QString& file)>& found,
    const std::function<void(const QString& folder, const QString& reason)>& unreadable);

}  // namespace imprimo
