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

namespace imprimo::catalog {

// What is stored of one original. Never a key, a payload or pixels.
struct OriginalRecord {
    std::int64_t id = 0;
    QString path;  // relative to the catalog's folder when below it, else absolute
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
    QByteArray sha256;  // 32 bytes
    int width = 0, height = 0;
    std::uint64_t global = 0;
    QByteArray features;  // local descriptors, kFeatureBytes each
    int descriptorVersion = 0;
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
    // The row of a stored path; false with an empty *error when there is none.
    bool FindByPath(const QString& path, OriginalRecord* out, QString* error) const;

    // Writes are grouped: rows written between Begin and Commit reach the
    // file together (an interrupted add keeps what was committed).
    bool Begin(QString* error);
    bool Commit(QString* error);
    bool Put(const OriginalRecord& record, QString* error);  // insert or replace by path
    bool RemovePath(const QString& path, QString* error);
    // PRAGMA quick_check: "ok" or the first problem found.
    QString QuickCheck() const;

private:
    CatalogStore() = default;
    bool Exec(const char* sql, QString* error) const;
    QString Describe(int code) const;
    sqlite3* m_db = nullptr;
    QString m_path;
    QString m_journalMode;
};

// The schema version this build writes, and the descriptor version: rows
// with another are recomputed by the next add.
constexpr int kSchemaVersion = 1;
constexpr int kDescriptorVersion = 1;

}  // namespace imprimo::catalog
