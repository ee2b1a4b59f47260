/*
 * Writes bytes to a temporary file beside the target and puts it in the target's place in one
 * rename. Open prepares the descriptor and its mode, writes collect in the device's buffer, and
 * Commit flushes, syncs, names and renames, in that order. m_temp is the shared state: it is
 * filled only while a named temporary file exists, and it tells the destructor whether there is
 * one to remove.
 */
#include "atomicfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imprimo {

namespace {

// Reads errno, so call it before anything else that may change it.
QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The umask without changing it (umask() would, for every thread at once).
mode_t CurrentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8) & 0777);
    }
    // Used when the status cannot be read or has no Umask line.
    return 022;
}

constexpr qsizetype kBufferBytes = 1 << 16;

}  // namespace

// The base destructor cannot reach this override. Bytes not flushed by now are dropped.
DescriptorDevice::~DescriptorDevice()
{
    DescriptorDevice::close();
}

bool DescriptorDevice::OpenDescriptor(int fd)
{
    m_fd = fd;
    m_failed = false;
    m_buffer.clear();
    return open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// write() may take only part of the data, so this goes on until all is out. Zero bytes written
// counts as a failure, or the loop might never end.
bool DescriptorDevice::WriteOut(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setErrorString(n < 0 ? SystemError() : QStringLiteral("nothing was written"));
            m_failed = true;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Success may only mean that the bytes are buffered; their write error can show up in a later call
// or in Flush. With 60000 bytes held, 10000 more pass 65536, so the buffer goes out first and
// keeps the order.
qint64 DescriptorDevice::writeData(const char* data, qint64 size)
{
    if (m_failed)
        return -1;
    if (m_buffer.size() + size > kBufferBytes) {
        if (!Flush())
            return -1;
        if (size >= kBufferBytes)
            return WriteOut(data, size) ? size : -1;
    }
    m_buffer.append(data, qsizetype(size));
    return size;
}

bool DescriptorDevice::Flush()
{
    if (m_failed)
        return false;
    const bool ok = WriteOut(m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

// Does not flush. Setting m_fd to -1 lets the destructor call it again after Commit has.
void DescriptorDevice::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    QIODevice::close();
}

AtomicFile::~AtomicFile()
{
    if (!m_temp.isEmpty()) {
        m_file.close();
        ::unlink(m_temp.constData());
    }
}

bool AtomicFile::Open(const QString& path, QString* error)
{
    m_target = QFile::encodeName(path);
    struct stat st {};
    // A new file gets 0644 under umask 022. The umask is taken off here because fchmod ignores it.
    mode_t mode = 0666 & ~CurrentUmask();
    if (::lstat(m_target.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            *error = QStringLiteral("the path exists and is not a regular file");
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            // A read-only file stays as it is, as QSaveFile kept it; a
            // writable one keeps its permissions.
            if (::access(m_target.constData(), W_OK) != 0) {
                *error = SystemError();
                return false;
            }
            mode = st.st_mode & 07777;
        }
    }
    // The same directory as the target, since a rename cannot cross file systems.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    m_tempPattern = dir + "/." + QFile::encodeName(QFileInfo(path).fileName()) + ".XXXXXX";
    // A file without a name until its bytes are all written: a process
    // killed while encoding leaves nothing behind. Where the file system
    // cannot, a named temporary file, removed on any failure.
    int fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        QByteArray temp = m_tempPattern;
        fd = ::mkstemp(temp.data());
        if (fd < 0) {
            *error = SystemError();
            return false;
        }
        m_temp = temp;
    }
    if (::fchmod(fd, mode) != 0 || !m_file.OpenDescriptor(fd)) {
        *error = SystemError();
        ::close(fd);
        return false;
    }
    return true;
}

bool AtomicFile::Commit(QString* error)
{
    if (!m_file.Flush()) {
        *error = m_file.errorString();
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(m_file.Handle()) != 0) {
        *error = SystemError();
        return false;
    }
    // Needs the descriptor still open, so it comes before close().
    if (m_temp.isEmpty() && !LinkUnnamed(error))
        return false;
    m_file.close();
    if (::rename(m_temp.constData(), m_target.constData()) != 0) {
        *error = SystemError();
        return false;
    }
    m_temp.clear();
    return true;
}

// linkat never replaces an existing file, so the target's own name cannot be used directly.
bool AtomicFile::LinkUnnamed(QString* error)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file.Handle());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // mkstemp's own names, made and removed at once: only the name is wanted.
        QByteArray temp = m_tempPattern;
        const int probe = ::mkstemp(temp.data());
        if (probe < 0)
            break;
        ::close(probe);
        ::unlink(temp.constData());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) == 0) {
            m_temp = temp;
            return true;
        }
        // EEXIST means the name was taken between unlink and linkat; another one is tried.
        if (errno != EEXIST)
            break;
    }
    *error = SystemError();
    return false;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    // On an early return its destructor discards the new file.
    AtomicFile file;
    if (!file.Open(path, error))
        return false;
    if (file.Device()->write(bytes) != bytes.size()) {
        *error = file.Device()->errorString();
        return false;
    }
    return file.Commit(error);
}

}  // namespace imprimo
