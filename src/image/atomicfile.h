// Replacing a file so that a reader never sees half of it and a failure
// leaves the old file whole: images, reports, anything the programs write.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace imprimo {

// Writes a new file beside the target and renames it over the target on
// Commit. A target that is a symbolic link is replaced by the new file
// itself: writing through the link would change a file elsewhere (QSaveFile
// follows links). An existing regular file keeps its permissions; a
// read-only one is refused. Without Commit the temporary file is removed.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Open(const QString& path, QString* error);
    QFile* Device() { return &m_file; }
    bool Commit(QString* error);

private:
    QByteArray m_target;
    QByteArray m_temp;
    QFile m_file;
};

// Open, write, Commit: the whole of `bytes` replaces the file at path.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace imprimo
