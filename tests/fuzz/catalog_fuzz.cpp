// libFuzzer target: any bytes as a catalog file (a damaged SQLite
// database, a foreign one, a newer one), opened for reading and read
// through: refused with one line, or listed, checked and indexed.
#include "catalog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <vector>

static void QuietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir* folder = [] {
        qInstallMessageHandler(QuietQt);
        return new QTemporaryDir;
    }();
    const QString path = folder->filePath(QStringLiteral("fuzz.db"));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    QString error;
    const auto catalog = imprimo::catalog::Catalog::Open(path, false, &error);
    if (!catalog) {
        if (error.isEmpty() || error.contains(QLatin1Char('\n')))
            std::abort();
        return 0;
    }
    std::vector<imprimo::catalog::CatalogEntry> entries;
    if (!catalog->List(&entries, &error) && error.isEmpty())
        std::abort();
    (void)catalog->CheckDatabase();
    error.clear();
    if (!catalog->LoadIndex(&error) && error.isEmpty())
        std::abort();
    return 0;
}
