// The catalog's SQLite file: its schema, versions and rows. One writer at a
// time (SQLite's lock, waited on), any number of readers.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace imprimo::catalog {

// What is stored of one original. Never a key, a payload or pixels.
struct OriginalRecord {
    std::int64_t id = 0;
    QString path;  // relative to the catalog's folder when below it, else absolute; kept as bytes
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
    QByteArray sha256;  // 32 bytes
    int width = 0, height = 0;
    std::uint64_t global = 0;
    QByteArray features;  // local descriptors, kFeatureBytes each
    int descriptorVersion = 0;
    // When it entered the catalog, seconds since 1970 (UTC); 0 when unknown
    // (rows of a catalog made before the date was kept). Kept by updates.
    std::int64_t addedOn = 0;
};

// An export of an original, written by the export pipeline, on record so
// that a copy found later names the very file it came from. The key of the
// invisible mark is never stored: only the watermark image's SHA-256.
struct ExportRecord {
    std::int64_t id = 0;
    std::int64_t original = 0;  // the original's row
    QString path;  // as the original's path: relative to the catalog's folder when below it
    QByteArray sha256;  // 32 bytes, of the file as written
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;  // the file's modification time, nanoseconds since 1970
    QString format;    // the file's extension, lower case
    int quality = -1;  // the encoder's quality 0..100; -1 for a lossless format
    int width = 0, height = 0;  // the export's pixels
    int resizedTo = 0;  // the long edge asked for; 0 when the photo kept its size
    std::int64_t exportedOn = 0;  // seconds since 1970 (UTC)
    bool invisible = false;
    QByteArray watermarkSha256;  // the 1-bit watermark's file, 32 bytes; empty without the mark
    QString visibleText;  // the visible mark's text (it is public); empty for a logo or none
    QByteArray logoSha256;  // the visible logo's file, 32 bytes; empty for a text or none
};

class CatalogStore {
public:
    enum class Access { Read, Write, Create };
    // Opens (or with Create makes) the file and brings its schema up to
    // date. A missing file, a file that is not an SQLite database, a
    // database of another program, a damaged one or one written by a newer
    // Imprimo is refused: false, with *error one line saying which.
    static std::unique_ptr<CatalogStore> Open(const QString& path, Access access, QString* error);
    ~CatalogStore();
    CatalogStore(const CatalogStore&) = delete;
    CatalogStore& operator=(const CatalogStore&) = delete;

    // "wal" on local file systems, "delete" (the rollback journal) where
    // WAL's shared memory cannot work, as on network file systems.
    QString JournalMode() const { return m_journalMode; }

    // Every row without its descriptors, in path order.
    bool ListRecords(std::vector<OriginalRecord>* out, QString* error) const;
    // Every row with its descriptors, in id order, handed to `each`.
    bool ForEachRecord(const std::function<void(OriginalRecord&&)>& each, QString* error) const;
    // The row of a stored path, or the first of a SHA-256; false with an
    // empty *error when there is none.
    bool FindByPath(const QString& path, OriginalRecord* out, QString* error) const;
    bool FindBySha256(const QByteArray& sha256, OriginalRecord* out, QString* error) const;

    // The schema version of the file: kSchemaVersion once written to; an
    // older one read as it is (a version 1 catalog has no exports and no
    // dates).
    int Version() const { return m_version; }
    // Every export in (original, path) order, or those of one original.
    bool ListExports(std::vector<ExportRecord>* out, QString* error) const;
    bool ExportsOf(std::int64_t original, std::vector<ExportRecord>* out, QString* error) const;

    // Writes are grouped: rows written between Begin and Commit reach the
    // file together (an interrupted add keeps what was committed).
    bool Begin(QString* error);
    bool Commit(QString* error);
    void Rollback();
    bool Put(const OriginalRecord& record, QString* error);  // insert or replace by path
    bool RemovePath(const QString& path, QString* error);  // with the original's exports
    bool PutExport(const ExportRecord& record, QString* error);  // insert or replace by path
    // PRAGMA quick_check: "ok" or the first problem found.
    QString QuickCheck() const;

private:
    CatalogStore() = default;
    bool Exec(const char* sql, QString* error) const;
    bool ReadExports(const char* where, std::int64_t original, std::vector<ExportRecord>* out, QString* error) const;
    QByteArray OriginalColumns() const;
    // Steps a bound statement (rc: how binding went) to its one row, if any.
    bool ReadOne(sqlite3_stmt* statement, int rc, OriginalRecord* out, QString* error) const;
    QString Describe(int code) const;
    sqlite3* m_db = nullptr;
    QString m_path;
    QString m_journalMode;
    int m_version = 0;
};

// The schema version this build writes, and the descriptor version: rows
// with another are recomputed by the next add.
constexpr int kSchemaVersion = 2;
constexpr int kDescriptorVersion = 1;

}  // namespace imprimo::catalog
