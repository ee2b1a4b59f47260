#include "atomicfile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imprimo {

namespace {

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
    return 022;
}

}  // namespace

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
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    QByteArray temp = dir + "/." + QFile::encodeName(QFileInfo(path).fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = SystemError();
        return false;
    }
    m_temp = temp;
    if (::fchmod(fd, mode) != 0 || !m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = SystemError();
        ::close(fd);
        return false;
    }
    return true;
}

bool AtomicFile::Commit(QString* error)
{
    if (!m_file.flush()) {
        *error = m_file.errorString();
        return false;
    }
    if (::fsync(m_file.handle()) != 0) {
        *error = SystemError();
        return false;
    }
    m_file.close();
    if (::rename(m_temp.constData(), m_target.constData()) != 0) {
        *error = SystemError();
        return false;
    }
    m_temp.clear();
    return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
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
