/*
 * Names a file and fingerprints its content for the report. DigestFile reads the file in chunks
 * through nettle's SHA-256 and splits the path AbsoluteName gives into folder and name, while
 * Sha256 hashes bytes already in memory.
 */
#include "filedigest.h"

#include <QFile>
#include <QDir>

#include <nettle/sha2.h>

namespace imprimo {

QString AbsoluteName(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    QString relative = path;
    // Leading ./ steps go, even repeated ones, while ../ stays as written: ././a.png in /work
    // becomes /work/a.png.
    while (relative.startsWith(QLatin1String("./")))
        relative.remove(0, 2);
    return QDir::currentPath() + QLatin1Char('/') + relative;
}

bool DigestFile(const QString& path, FileDigest* digest, QString* error, const QString& readable)
{
    QFile file(readable.isEmpty() ? path : readable);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // A pipe or a device would never end, or not be the file verified.
    if (file.isSequential()) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    sha256_ctx context;
    sha256_init(&context);
    // A fixed 64 KiB buffer keeps the memory used the same whatever the length of the file.
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0) {
            *error = file.errorString();
            return false;
        }
        if (read == 0)
            break;
        sha256_update(&context, static_cast<size_t>(read), reinterpret_cast<const uint8_t*>(chunk.constData()));
        // Counts the bytes that were hashed, so size and digest describe the same content even if
        // the file grows meanwhile.
        size += read;
    }
    QByteArray hash(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    sha256_digest(&context, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(hash.data()));
    const QString absolute = AbsoluteName(path);
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    digest->name = absolute.mid(slash + 1);
    // AbsoluteName's result always holds a slash. A file in the root, /a.png, has it at 0, where
    // left(0) would give an empty folder.
    digest->folder = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    digest->modified = file.fileTime(QFileDevice::FileModificationTime).toUTC();
    digest->size = size;
    digest->sha256 = hash.toHex();
    return true;
}

QByteArray Sha256(const QByteArray& bytes)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, static_cast<size_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.constData()));
    QByteArray hash(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    sha256_digest(&context, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(hash.data()));
    return hash;
}

}  // namespace imprimo
