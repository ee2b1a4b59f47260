// Replacing a file so that a reader never sees half of it and a failure
// leaves the old file whole: images, reports, anything the programs write.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace imprimo {

// Writes to a descriptor through a buffer of its own. A failed write keeps
// the system's reason ("No space left on device") as the error string,
// where QFile on a descriptor says "Unknown error".
class DescriptorDevice : public QIODevice {
public:
    ~DescriptorDevice() override;
    bool OpenDescriptor(int fd);  // takes it, closed with the device
    int Handle() const { return m_fd; }
    bool Flush();                 // false (with the reason) when a write failed
    bool Failed() const { return m_failed; }
    void close() override;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool WriteOut(const char* data, qint64 size);
    int m_fd = -1;
    bool m_failed = false;
    QByteArray m_buffer;
};

// Writes a new file beside the target and renames it over the target on
// Commit. The new file has no name until Commit (O_TMPFILE) where the file
// system allows: a process killed on the way leaves nothing behind. A target that is a symbolic link is replaced by the new file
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
    DescriptorDevice* Device() { return &m_file; }
    bool Commit(QString* error);

private:
    // Gives the unnamed file a temporary name beside the target, for the
    // rename over it.
    bool LinkUnnamed(QString* error);

    QByteArray m_target;
    QByteArray m_tempPattern;
    QByteArray m_temp;  // the named temporary file, once there is one
    DescriptorDevice m_file;
};

// Open, write, Commit: the whole of `bytes` replaces the file at path.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace imprimo
