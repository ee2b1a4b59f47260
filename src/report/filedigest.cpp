#include "filedigest.h"

#include <QFile>
#include <QFileInfo>

#include <nettle/sha2.h>

namespace imprimo {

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
        size += read;
    }
    QByteArray hash(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    sha256_digest(&context, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(hash.data()));
    digest->name = QFileInfo(path).fileName();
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
