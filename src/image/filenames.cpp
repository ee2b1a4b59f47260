/*
 * Shows, reads and finds files whose names may hold bytes that are not UTF-8. The folder walk
 * builds its paths as raw bytes and turns them into QString only to hand them to the callbacks;
 * the reader turns such a string back into bytes before it opens the file. Reading is bounded by
 * the caller's limit, and a failure comes back as false with a message in *error. Nothing here
 * keeps state between calls.
 */
#include "filenames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imprimo {

namespace {

// A byte that is not part of UTF-8, as pathbytes.h keeps it.
bool IsKeptByte(const QString& text, qsizetype i)
{
    // A low surrogate after a high one is the second half of a real character and does not count:
    // U+1F480 is stored as 0xD83D 0xDC80, and its 0xDC80 must not be shown as a byte.
    const char16_t u = text[i].unicode();
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !text[i - 1].isHighSurrogate());
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Characters that change how the text around them is ordered or shown.
bool IsHiding(char16_t u)
{
    return u == 0x061C || u == 0x200B || u == 0x200C || u == 0x200D || u == 0x200E || u == 0x200F
        || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0xFEFF;
}

}  // namespace

QString ShownName(const QString& text, bool keepTabs)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Subtracting 0xDC00 gives back the byte: 0xDCE9 is shown as \xe9. The named escapes below
        // have to come before the test for u < 0x20, which would otherwise show a newline as \x0a.
        if (IsKeptByte(text, i)) {
            shown += QStringLiteral("\\x%1").arg(int(u) - 0xDC00, 2, 16, QLatin1Char('0'));
        } else if (u == '\n') {
            shown += QLatin1String("\\n");
        } else if (u == '\r') {
            shown += QLatin1String("\\r");
        } else if (u == '\t') {
            shown += keepTabs ? QStringLiteral("\t") : QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7F) {
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if ((u >= 0x80 && u < 0xA0) || IsHiding(u)) {
            shown += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            shown += QChar(u);
        }
    }
    return shown;
}

bool ReadRegularFile(const QString& path, qint64 limit, QByteArray* data, QString* error)
{
    // O_NONBLOCK lets a FIFO open without a writer, so that it is refused
    // rather than waited on.
    const int fd = ::open(PathBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the file: %1").arg(SystemError(errno));
        return false;
    }
    // Declared once the descriptor is valid, so that each return below closes it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = QStringLiteral("cannot open the file: %1").arg(SystemError(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode) ? "a folder"
            : S_ISFIFO(st.st_mode)              ? "a FIFO (named pipe)"
            : S_ISCHR(st.st_mode)               ? "a character device"
            : S_ISBLK(st.st_mode)               ? "a block device"
            : S_ISSOCK(st.st_mode)              ? "a socket"
                                                : "not a file";
        *error = QStringLiteral("not a regular file: it is %1").arg(QLatin1String(kind));
        return false;
    }
    const auto tooLarge = [&] {
        *error = limit >= (qint64(1) << 20)
            ? QStringLiteral("the file is too large (more than %1 MiB)").arg(limit >> 20)
            : QStringLiteral("the file is too large (more than %1 bytes)").arg(limit);
        return false;
    };
    if (st.st_size > limit)
        return tooLarge();
    // One byte past the limit is enough to tell a file that grew after fstat from one that just
    // fits. With a limit of 100 and a 100-byte file, the buffer fills at 100, grows to 101, and
    // the next read returns 0: got stays 100 and the file is accepted. Had it grown, got would
    // reach 101 and the file be refused.
    const qint64 most = limit + 1;
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(st.st_size, most)));
    qint64 got = 0;
    for (;;) {
        // A full buffer does not prove the end of the file; only a read that returns 0 does. A
        // file whose st_size is 0 gets its first buffer here.
        if (got == bytes.size()) {
            if (got == most)
                break;
            bytes.resize(qsizetype(std::min<qint64>(most, std::max<qint64>(got * 2, 65536))));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QStringLiteral("cannot read the file: %1").arg(SystemError(errno));
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(qsizetype(got));
    if (got > limit)
        return tooLarge();
    *data = std::move(bytes);
    return true;
}

void WalkFolder(const QString& folder, bool recursive, bool followLinks,
    const std::function<void(const QString& file)>& found,
    const std::function<void(const QString& folder, const QString& reason)>& unreadable)
{
    // Folders by device and inode, so that one reached again by another path is not listed twice.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<QByteArray> pending{PathBytes(folder)};
    while (!pending.empty()) {
        const QByteArray current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(current.constData());
        if (!dir) {
            unreadable(PathText(current), SystemError(errno));
            continue;
        }
        struct stat self {};
        if (::fstat(::dirfd(dir), &self) == 0 && !visited.insert({self.st_dev, self.st_ino}).second) {
            ::closedir(dir);
            continue;
        }
        const QByteArray prefix = current.endsWith('/') ? current : current + '/';
        std::vector<QByteArray> subfolders;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const QByteArray path = prefix + entry->d_name;
            struct stat st {};
            struct stat link {};
            if (::lstat(path.constData(), &link) != 0)
                continue;
            // lstat describes the link itself, stat what it points to; for anything but a link the
            // first result serves for both.
            const bool isLink = S_ISLNK(link.st_mode);
            if (isLink && ::stat(path.constData(), &st) != 0)
                continue;  // a link to nothing
            if (!isLink)
                st = link;
            if (S_ISREG(st.st_mode))
                found(PathText(path));
            else if (S_ISDIR(st.st_mode) && recursive && (!isLink || followLinks))
                subfolders.push_back(path);
            errno = 0;
        }
        const int readError = errno;
        ::closedir(dir);
        if (readError != 0)
            unreadable(PathText(current), SystemError(readError));
        // Depth first, in the order the names sort.
        std::sort(subfolders.begin(), subfolders.end(), std::greater<>());
        // pending is taken from its back, so the descending sort brings the smallest name out
        // first: b is pushed, then a, and a is listed next.
        for (QByteArray& sub : subfolders)
            pending.push_back(std::move(sub));
    }
}

}  // namespace imprimo
