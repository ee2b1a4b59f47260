/*
 * Stores originals and their exports in one SQLite file and turns its rows into records and back.
 * Open decides whether the file may be used at all, and for a writer it brings the schema up to
 * date in one transaction. A reader leaves an older file as it is, so the version found is kept in
 * m_version and steers the SQL and the path bindings. All methods share the one connection, and
 * failures go through Describe to become a line of text. Put, RemovePath and PutExport start no
 * transaction themselves: a caller that needs several changes to stand or fall together puts them
 * between Begin and Commit, with Rollback on failure.
 */
#include "catalogstore.h"

#include <QFile>
#include <QFileInfo>

#include "pathbytes.h"

#include <sqlite3.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>

namespace imprimo::catalog {

namespace {

// "Impr" in the database header: this program's catalogs tell themselves
// apart from every other SQLite file.
constexpr int kApplicationId = 0x496d7072;

// Each step takes the schema from version i to i + 1.
const std::array<const char*, kSchemaVersion> kMigrations = {
    // 1: the first catalog.
    "CREATE TABLE originals ("
    "  id INTEGER PRIMARY KEY,"
    "  path TEXT NOT NULL UNIQUE,"
    "  size INTEGER NOT NULL,"
    "  mtime_ns INTEGER NOT NULL,"
    "  sha256 BLOB NOT NULL,"
    "  width INTEGER NOT NULL,"
    "  height INTEGER NOT NULL,"
    "  global INTEGER NOT NULL,"
    "  features BLOB NOT NULL,"
    "  descriptor_version INTEGER NOT NULL);"
    "CREATE INDEX originals_sha256 ON originals(sha256);",
    // 2: paths as their bytes (names need not be UTF-8), the date each
    // original was added (unknown for the rows before), and the exports.
    "CREATE TABLE originals_v2 ("
    "  id INTEGER PRIMARY KEY,"
    "  path BLOB NOT NULL UNIQUE,"
    "  size INTEGER NOT NULL,"
    "  mtime_ns INTEGER NOT NULL,"
    "  sha256 BLOB NOT NULL,"
    "  width INTEGER NOT NULL,"
    "  height INTEGER NOT NULL,"
    "  global INTEGER NOT NULL,"
    "  features BLOB NOT NULL,"
    "  descriptor_version INTEGER NOT NULL,"
    "  added_on INTEGER);"
    "INSERT INTO originals_v2 (id, path, size, mtime_ns, sha256, width, height, global, features, descriptor_version)"
    "  SELECT id, CAST(path AS BLOB), size, mtime_ns, sha256, width, height, global, features, descriptor_version"
    "  FROM originals;"
    "DROP TABLE originals;"
    "ALTER TABLE originals_v2 RENAME TO originals;"
    "CREATE INDEX originals_sha256 ON originals(sha256);"
    "CREATE TABLE exports ("
    "  id INTEGER PRIMARY KEY,"
    "  original_id INTEGER NOT NULL REFERENCES originals(id),"
    "  path BLOB NOT NULL UNIQUE,"
    "  sha256 BLOB NOT NULL,"
    "  size INTEGER NOT NULL,"
    "  mtime_ns INTEGER NOT NULL,"
    "  format TEXT NOT NULL,"
    "  quality INTEGER NOT NULL,"
    "  width INTEGER NOT NULL,"
    "  height INTEGER NOT NULL,"
    "  resized_to INTEGER NOT NULL,"
    "  exported_on INTEGER NOT NULL,"
    "  invisible INTEGER NOT NULL,"
    "  watermark_sha256 BLOB,"
    "  visible_text TEXT,"
    "  logo_sha256 BLOB);"
    "CREATE INDEX exports_original ON exports(original_id);",
};

// File systems on which SQLite's WAL shared memory is not safe: network and
// user-space ones, where two machines or processes may not see one mapping.
bool WalUnsafe(const QString& folder)
{
    struct statfs fs {};
    // A folder that cannot be examined counts as unsuitable, which costs only the rollback journal
    // instead of WAL.
    if (statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return true;
    // The cast matters where f_type is a signed 32-bit word: 0xFE534D42 would be negative there
    // and match no case.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:       // NFS
    case 0x517B:       // SMB
    case 0xFE534D42:   // SMB2
    case 0xFF534D42:   // CIFS
    case 0x65735546:   // FUSE
    case 0x01021997:   // 9P
    case 0x00C36400:   // Ceph
    case 0x5346414F:   // AFS
    case 0x47504653:   // GPFS
    case 0x0BD00BD0:   // Lustre
        return true;
    default:
        return false;
    }
}

// A statement that finalises itself.
struct Statement {
    sqlite3_stmt* s = nullptr;
    // Finalising a null statement does nothing, so this also holds after a prepare that failed.
    ~Statement() { sqlite3_finalize(s); }
};

// A path column: bytes in version 2, UTF-8 text in version 1, both read as
// the bytes they hold.
QString PathColumn(sqlite3_stmt* s, int column)
{
    return PathText(QByteArray(static_cast<const char*>(sqlite3_column_blob(s, column)), sqlite3_column_bytes(s, column)));
}

// Binds a path as the file's version keeps it: a version 1 catalog compares
// text with text. The bytes must outlive the statement's step.
int BindPath(sqlite3_stmt* s, int index, const QByteArray& bytes, int version)
{
    // SQLite never finds a BLOB equal to a TEXT value, so binding the wrong kind would give no
    // error, just no row. SQLITE_STATIC makes SQLite keep the pointer without copying the bytes.
    return version >= 2 ? sqlite3_bind_blob(s, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC)
                        : sqlite3_bind_text(s, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

// A NULL column gives a null pointer and length 0, which becomes an empty string; visible_text
// relies on this.
QString Text(sqlite3_stmt* s, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
        sqlite3_column_bytes(s, column));
}

// Copies the bytes, because SQLite's pointer is valid only until the statement is stepped again or
// finalised. NULL reads as an empty array.
QByteArray Blob(sqlite3_stmt* s, int column)
{
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, column)), sqlite3_column_bytes(s, column));
}

// file:PATH?immutable=1, the path's bytes escaped where a URI needs it.
QByteArray ImmutableUri(const QByteArray& absolute)
{
    // The slashes stay as they are, while a space, '?', '#' or '%' in a name is escaped so that it
    // cannot end the path early: "/a b?.db" becomes "file:/a%20b%3F.db?immutable=1".
    return "file:" + absolute.toPercentEncoding("/") + "?immutable=1";
}

}  // namespace

CatalogStore::~CatalogStore()
{
    // SQLite wants the handle closed even when opening failed; the early returns in Open rely on
    // this destructor for it.
    sqlite3_close_v2(m_db);
}

QString CatalogStore::Describe(int code) const
{
    // Extended result codes carry the primary code in their low byte: 517 (SQLITE_BUSY_SNAPSHOT) &
    // 0xFF is 5, SQLITE_BUSY. The message comes from the connection's latest error, so call this
    // before another SQLite call replaces it.
    switch (code & 0xFF) {
    case SQLITE_NOTADB:
        return QStringLiteral("not an Imprimo catalog (not an SQLite database)");
    case SQLITE_CORRUPT:
        return QStringLiteral("the catalog is damaged (%1)").arg(QString::fromUtf8(sqlite3_errmsg(m_db)));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("the catalog is busy: another program writes to it");
    default:
        return QStringLiteral("cannot use the catalog: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db)));
    }
}

bool CatalogStore::Exec(const char* sql, QString* error) const
{
    // Runs all statements in the string one after the other and stops at the first that fails,
    // which is what lets one migration be a single string. Rows are dropped, and *error is touched
    // only on failure.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return true;
    *error = Describe(rc);
    return false;
}

// Goes from checks that change nothing to steps that write: the file's kind, then its header and
// version, then for a writer the journal mode and the migrations. The store is owned from the
// start, so each early return closes the connection; each nullptr comes with a line in *error.
std::unique_ptr<CatalogStore> CatalogStore::Open(const QString& path, Access access, QString* error)
{
    const QFileInfo info(path);
    if (access != Access::Create && !info.exists()) {
        *error = QStringLiteral("no such catalog");
        return nullptr;
    }
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("not an Imprimo catalog (not a regular file)");
        return nullptr;
    }
    std::unique_ptr<CatalogStore> store(new CatalogStore);
    store->m_path = path;
    const int flags = access == Access::Read ? SQLITE_OPEN_READONLY
        : access == Access::Write            ? SQLITE_OPEN_READWRITE
                                             : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // A catalog in WAL mode needs its folder writable even to be read. Where
    // the catalog or its folder is not writable nobody can write it, so it
    // is read as immutable: no journal, no locks.
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const bool immutable = access == Access::Read
        && (::access(name.constData(), W_OK) != 0 || ::access(folder.constData(), W_OK) != 0);
    // SQLITE_OPEN_URI is needed for the first form, as otherwise the whole "file:...?immutable=1"
    // could be taken for a plain file name.
    int rc = immutable
        ? sqlite3_open_v2(ImmutableUri(QFile::encodeName(info.absoluteFilePath())).constData(), &store->m_db,
              flags | SQLITE_OPEN_URI, nullptr)
        : sqlite3_open_v2(name.constData(), &store->m_db, flags, nullptr);
    // SQLite hands out a connection even when opening fails, to carry the message; the pointer
    // stays null only when it could not allocate one.
    if (rc != SQLITE_OK) {
        *error = store->m_db ? store->Describe(rc) : QStringLiteral("out of memory");
        return nullptr;
    }
    sqlite3_extended_result_codes(store->m_db, 1);
    // Waits up to 10 seconds for another program's lock before a call gives SQLITE_BUSY. It is set
    // before the first query because even reading the header can meet a lock.
    sqlite3_busy_timeout(store->m_db, 10000);

    // Reading the header and the schema tells a foreign or damaged file.
    const auto integer = [&store](const char* sql, int* value) {
        Statement st;
        // Opening does not read the file yet, so a file that is no database first shows here. A
        // query without a row returns SQLITE_DONE, which the callers treat as a failure like any
        // other code than SQLITE_OK.
        int code = sqlite3_prepare_v2(store->m_db, sql, -1, &st.s, nullptr);
        if (code == SQLITE_OK && (code = sqlite3_step(st.s)) == SQLITE_ROW) {
            *value = sqlite3_column_int(st.s, 0);
            return SQLITE_OK;
        }
        return code;
    };
    int applicationId = 0, version = 0, objects = 0;
    if ((rc = integer("PRAGMA application_id", &applicationId)) != SQLITE_OK
        || (rc = integer("PRAGMA user_version", &version)) != SQLITE_OK
        || (rc = integer("SELECT count(*) FROM sqlite_master", &objects)) != SQLITE_OK) {
        *error = store->Describe(rc);
        return nullptr;
    }
    // A file just created, or an empty one, has all three at zero and may become a catalog. A
    // database with tables but no application id, say 0, 0 and 3 objects, is not blank and is
    // refused below, so foreign data is never migrated.
    const bool blank = applicationId == 0 && version == 0 && objects == 0;
    if (!blank && applicationId != kApplicationId) {
        *error = QStringLiteral("not an Imprimo catalog (another program's SQLite database)");
        return nullptr;
    }
    // Tested before the journal mode is set, so a catalog that is refused has not been changed.
    if (version > kSchemaVersion) {
        *error = QStringLiteral("the catalog was written by a newer Imprimo (catalog version %1; this one reads up to %2)")
                     .arg(version)
                     .arg(kSchemaVersion);
        return nullptr;
    }
    // A reader keeps this value for good: at version 1, OriginalColumns, BindPath and ReadExports
    // take their older forms. A writer raises it once the upgrade is committed.
    store->m_version = version;
    if (access == Access::Read) {
        // Older catalogs are read as they are; the next add upgrades them.
        if (version < 1) {
            *error = blank ? QStringLiteral("not an Imprimo catalog (an empty database)")
                           : QStringLiteral("the catalog needs an upgrade: add to it once to bring it up to date");
            return nullptr;
        }
        // A reader only asks for the mode. It is information for display, so a failure here does
        // not fail the opening.
        Statement st;
        if (sqlite3_prepare_v2(store->m_db, "PRAGMA journal_mode", -1, &st.s, nullptr) == SQLITE_OK
            && sqlite3_step(st.s) == SQLITE_ROW)
            store->m_journalMode = Text(st.s, 0);
        return store;
    }

    const char* mode = WalUnsafe(info.absolutePath()) ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL";
    {
        // The journal mode cannot be switched to or from WAL inside a transaction, so this comes
        // before BEGIN. The scope finalises the statement, leaving none pending when the
        // migrations drop and rename tables.
        Statement st;
        if ((rc = sqlite3_prepare_v2(store->m_db, mode, -1, &st.s, nullptr)) != SQLITE_OK
            || (rc = sqlite3_step(st.s)) != SQLITE_ROW) {
            *error = store->Describe(rc);
            return nullptr;
        }
        store->m_journalMode = Text(st.s, 0);
    }
    // NORMAL is durable across a crash of the program in WAL mode; a power
    // failure may lose the last grouped rows, which the next add redoes.
    if (!store->Exec("PRAGMA synchronous=NORMAL", error))
        return nullptr;

    if (version < kSchemaVersion) {
        // IMMEDIATE takes the write lock at once, so the version read next cannot change before
        // COMMIT. If two programs open a version 1 catalog together, the second waits here, then
        // reads the upgraded version and runs no migration.
        if (!store->Exec("BEGIN IMMEDIATE", error))
            return nullptr;
        // Another writer may have upgraded it meanwhile.
        if ((rc = integer("PRAGMA user_version", &version)) != SQLITE_OK) {
            *error = store->Describe(rc);
            store->Exec("ROLLBACK", error);
            return nullptr;
        }
        // Entry v leads from version v to v + 1: a blank file starts at entry 0, a version 1
        // catalog at entry 1. Schema changes are transactional in SQLite, so a step that fails
        // undoes the earlier ones too.
        for (int v = version; v < kSchemaVersion; ++v) {
            if (!store->Exec(kMigrations[static_cast<size_t>(v)], error)) {
                // A separate string, so that a failing ROLLBACK does not overwrite the error that
                // caused it.
                QString ignored;
                store->Exec("ROLLBACK", &ignored);
                return nullptr;
            }
        }
        const QByteArray stamp = QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2")
                                     .arg(kApplicationId)
                                     .arg(kSchemaVersion)
                                     .toUtf8();
        if (!store->Exec(stamp.constData(), error) || !store->Exec("COMMIT", error)) {
            QString ignored;
            store->Exec("ROLLBACK", &ignored);
            return nullptr;
        }
        // Only after COMMIT: the version 2 SQL depends on tables that a rollback would have taken
        // away.
        store->m_version = kSchemaVersion;
    }
    return store;
}

// The order is a contract with ReadColumns, which reads by position 0 to 9. An unknown date comes
// out as 0 either way: version 1 has no such column and selects the literal 0, and version 2 turns
// NULL into 0.
QByteArray CatalogStore::OriginalColumns() const
{
    return QByteArray("id, path, size, mtime_ns, sha256, width, height, global, descriptor_version, ")
        + (m_version >= 2 ? "coalesce(added_on, 0)" : "0");
}

namespace {

void ReadColumns(sqlite3_stmt* s, OriginalRecord* r)
{
    r->id = sqlite3_column_int64(s, 0);
    r->path = PathColumn(s, 1);
    r->size = sqlite3_column_int64(s, 2);
    r->mtimeNs = sqlite3_column_int64(s, 3);
    r->sha256 = Blob(s, 4);
    r->width = sqlite3_column_int(s, 5);
    r->height = sqlite3_column_int(s, 6);
    // SQLite integers are signed, so Put stores the 64 bits as a signed number and this cast
    // restores them: all bits set is stored as -1 and reads back as 0xFFFFFFFFFFFFFFFF.
    r->global = static_cast<std::uint64_t>(sqlite3_column_int64(s, 7));
    r->descriptorVersion = sqlite3_column_int(s, 8);
    r->addedOn = sqlite3_column_int64(s, 9);
}

// The position just after the ten columns of OriginalColumns, where ForEachRecord appends
// features; it has to move when that list grows.
constexpr int kFeaturesColumn = 10;

}  // namespace

// Leaves features empty, so a listing does not load the descriptors. Records are appended to *out,
// and those read before an error stay in it.
bool CatalogStore::ListRecords(std::vector<OriginalRecord>* out, QString* error) const
{
    Statement st;
    const QByteArray sql = "SELECT " + OriginalColumns() + " FROM originals ORDER BY path";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
    // A row returns SQLITE_ROW, so rc is put back to SQLITE_OK to go on. The loop therefore ends
    // with SQLITE_DONE after the last row or with the error, and an empty table is a success.
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        OriginalRecord r;
        ReadColumns(st.s, &r);
        out->push_back(std::move(r));
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        *error = Describe(rc);
        return false;
    }
    return true;
}

// Passes the records on one at a time, features included, instead of gathering them all here. The
// callback runs while the query is still open and cannot stop it; when an error ends the loop, it
// has already received the earlier records.
bool CatalogStore::ForEachRecord(const std::function<void(OriginalRecord&&)>& each, QString* error) const
{
    Statement st;
    const QByteArray sql = "SELECT " + OriginalColumns() + ", features FROM originals ORDER BY id";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        OriginalRecord r;
        ReadColumns(st.s, &r);
        r.features = Blob(st.s, kFeaturesColumn);
        each(std::move(r));
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        *error = Describe(rc);
        return false;
    }
    return true;
}

bool CatalogStore::FindByPath(const QString& path, OriginalRecord* out, QString* error) const
{
    Statement st;
    error->clear();
    const QByteArray sql = "SELECT " + OriginalColumns() + " FROM originals WHERE path = ?1";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
    // Kept in a local because BindPath does not copy: the bytes must still be there when ReadOne
    // steps the statement.
    const QByteArray bytes = PathBytes(path);
    if (rc == SQLITE_OK)
        rc = BindPath(st.s, 1, bytes, m_version);
    return ReadOne(st.s, rc, out, error);
}

// Identical files at several paths share a hash, as the index is not unique; the lowest id is
// taken so that the answer is stable. The bytes are compared as they are, so the hash must have
// the form given to Put.
bool CatalogStore::FindBySha256(const QByteArray& sha256, OriginalRecord* out, QString* error) const
{
    Statement st;
    error->clear();
    const QByteArray sql = "SELECT " + OriginalColumns() + " FROM originals WHERE sha256 = ?1 ORDER BY id LIMIT 1";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_blob(st.s, 1, sha256.constData(), static_cast<int>(sha256.size()), SQLITE_STATIC);
    return ReadOne(st.s, rc, out, error);
}

// Takes the caller's rc, so a failed prepare or bind is reported here without a step. False means
// "not found" when *error is empty, which is why both callers clear it first. The caller keeps the
// statement.
bool CatalogStore::ReadOne(sqlite3_stmt* statement, int rc, OriginalRecord* out, QString* error) const
{
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        ReadColumns(statement, out);
        return true;
    }
    if (rc != SQLITE_DONE)
        *error = Describe(rc);
    return false;
}

// The where text goes into the SQL as it stands; both callers pass literals, and the id travels as
// a bound value.
bool CatalogStore::ReadExports(const char* where, std::int64_t original, std::vector<ExportRecord>* out,
    QString* error) const
{
    if (m_version < 2)
        return true;  // no exports before version 2
    Statement st;
    const QByteArray sql = QByteArray("SELECT id, original_id, path, sha256, size, format, quality, width, height,"
                                      " resized_to, exported_on, invisible, watermark_sha256, visible_text, logo_sha256,"
                                      " mtime_ns"
                                      " FROM exports ")
        + where + " ORDER BY original_id, path";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
    // ListExports passes no condition and so has no ?1; binding to it would fail with
    // SQLITE_RANGE.
    if (rc == SQLITE_OK && sqlite3_bind_parameter_count(st.s) > 0)
        rc = sqlite3_bind_int64(st.s, 1, original);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        // The numbers follow the SELECT list above, where mtime_ns stands last, at 15. A new
        // column goes after it, or the positions shift.
        ExportRecord r;
        r.id = sqlite3_column_int64(st.s, 0);
        r.original = sqlite3_column_int64(st.s, 1);
        r.path = PathColumn(st.s, 2);
        r.sha256 = Blob(st.s, 3);
        r.size = sqlite3_column_int64(st.s, 4);
        r.format = Text(st.s, 5);
        r.quality = sqlite3_column_int(st.s, 6);
        r.width = sqlite3_column_int(st.s, 7);
        r.height = sqlite3_column_int(st.s, 8);
        r.resizedTo = sqlite3_column_int(st.s, 9);
        r.exportedOn = sqlite3_column_int64(st.s, 10);
        r.invisible = sqlite3_column_int(st.s, 11) != 0;
        r.watermarkSha256 = Blob(st.s, 12);
        r.visibleText = Text(st.s, 13);
        r.logoSha256 = Blob(st.s, 14);
        r.mtimeNs = sqlite3_column_int64(st.s, 15);
        out->push_back(std::move(r));
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        *error = Describe(rc);
        return false;
    }
    return true;
}

bool CatalogStore::ListExports(std::vector<ExportRecord>* out, QString* error) const
{
    return ReadExports("", 0, out, error);
}

bool CatalogStore::ExportsOf(std::int64_t original, std::vector<ExportRecord>* out, QString* error) const
{
    return ReadExports("WHERE original_id = ?1", original, out, error);
}

bool CatalogStore::Begin(QString* error)
{
    // Takes the write lock now, waiting if need be, rather than at the first change halfway
    // through a batch. SQLite refuses a BEGIN inside an open transaction, so calls cannot be
    // nested.
    return Exec("BEGIN IMMEDIATE", error);
}

bool CatalogStore::Commit(QString* error)
{
    return Exec("COMMIT", error);
}

void CatalogStore::Rollback()
{
    // SQLite may already have rolled back by itself after some errors, and then ROLLBACK fails;
    // the caller's own error is the one worth keeping.
    QString ignored;
    Exec("ROLLBACK", &ignored);
}

// Inserts a record, or updates the row that has the same path. An update leaves id and added_on
// alone: a row with id 7 added at 100 and put again with addedOn 500 keeps 7 and 100 and takes the
// new size, hash and descriptors. Exports refer to the id, so they stay attached. The id in r is
// not used.
bool CatalogStore::Put(const OriginalRecord& r, QString* error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(m_db,
        "INSERT INTO originals (path, size, mtime_ns, sha256, width, height, global, features, descriptor_version,"
        " added_on) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
        " ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns,"
        " sha256 = excluded.sha256, width = excluded.width, height = excluded.height, global = excluded.global,"
        " features = excluded.features, descriptor_version = excluded.descriptor_version",
        -1, &st.s, nullptr);
    const QByteArray path = PathBytes(r.path);
    if (rc == SQLITE_OK) {
        BindPath(st.s, 1, path, m_version);
        sqlite3_bind_int64(st.s, 2, r.size);
        sqlite3_bind_int64(st.s, 3, r.mtimeNs);
        sqlite3_bind_blob(st.s, 4, r.sha256.constData(), static_cast<int>(r.sha256.size()), SQLITE_STATIC);
        sqlite3_bind_int(st.s, 5, r.width);
        sqlite3_bind_int(st.s, 6, r.height);
        sqlite3_bind_int64(st.s, 7, static_cast<sqlite3_int64>(r.global));
        sqlite3_bind_blob(st.s, 8, r.features.constData(), static_cast<int>(r.features.size()), SQLITE_STATIC);
        sqlite3_bind_int(st.s, 9, r.descriptorVersion);
        sqlite3_bind_int64(st.s, 10, r.addedOn);
        rc = sqlite3_step(st.s);
    }
    if (rc != SQLITE_DONE) {
        *error = Describe(rc);
        return false;
    }
    return true;
}

bool CatalogStore::RemovePath(const QString& path, QString* error)
{
    const QByteArray bytes = PathBytes(path);
    // The exports go first, since their originals are found through the row that the second
    // statement deletes. Outside a transaction each DELETE commits by itself. A path that is not
    // in the catalog deletes nothing and still succeeds.
    for (const char* sql : {"DELETE FROM exports WHERE original_id IN (SELECT id FROM originals WHERE path = ?1)",
             "DELETE FROM originals WHERE path = ?1"}) {
        Statement st;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &st.s, nullptr);
        if (rc == SQLITE_OK) {
            BindPath(st.s, 1, bytes, m_version);
            rc = sqlite3_step(st.s);
        }
        if (rc != SQLITE_DONE) {
            *error = Describe(rc);
            return false;
        }
    }
    return true;
}

// A path holds one export: writing the same output again replaces what was recorded, and
// original_id moves along when the new file came from another original. r.original must be the id
// of a row in originals.
bool CatalogStore::PutExport(const ExportRecord& r, QString* error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(m_db,
        "INSERT INTO exports (original_id, path, sha256, size, format, quality, width, height, resized_to,"
        " exported_on, invisible, watermark_sha256, visible_text, logo_sha256, mtime_ns)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
        " ON CONFLICT(path) DO UPDATE SET original_id = excluded.original_id, sha256 = excluded.sha256,"
        " size = excluded.size, format = excluded.format, quality = excluded.quality, width = excluded.width,"
        " height = excluded.height, resized_to = excluded.resized_to, exported_on = excluded.exported_on,"
        " invisible = excluded.invisible, watermark_sha256 = excluded.watermark_sha256,"
        " visible_text = excluded.visible_text, logo_sha256 = excluded.logo_sha256, mtime_ns = excluded.mtime_ns",
        -1, &st.s, nullptr);
    // These three hold the encoded bytes until the step below, as SQLite is given only pointers to
    // them.
    const QByteArray path = PathBytes(r.path);
    const QByteArray format = r.format.toUtf8();
    const QByteArray text = r.visibleText.toUtf8();
    // Absent hashes and text are NULL, not empty values.
    const auto blobOrNull = [&st](int index, const QByteArray& bytes) {
        if (bytes.isEmpty())
            sqlite3_bind_null(st.s, index);
        else
            sqlite3_bind_blob(st.s, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    };
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(st.s, 1, r.original);
        sqlite3_bind_blob(st.s, 2, path.constData(), static_cast<int>(path.size()), SQLITE_STATIC);
        sqlite3_bind_blob(st.s, 3, r.sha256.constData(), static_cast<int>(r.sha256.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st.s, 4, r.size);
        sqlite3_bind_text(st.s, 5, format.constData(), static_cast<int>(format.size()), SQLITE_STATIC);
        sqlite3_bind_int(st.s, 6, r.quality);
        sqlite3_bind_int(st.s, 7, r.width);
        sqlite3_bind_int(st.s, 8, r.height);
        sqlite3_bind_int(st.s, 9, r.resizedTo);
        sqlite3_bind_int64(st.s, 10, r.exportedOn);
        sqlite3_bind_int(st.s, 11, r.invisible ? 1 : 0);
        blobOrNull(12, r.watermarkSha256);
        if (text.isEmpty())
            sqlite3_bind_null(st.s, 13);
        else
            sqlite3_bind_text(st.s, 13, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
        blobOrNull(14, r.logoSha256);
        sqlite3_bind_int64(st.s, 15, r.mtimeNs);
        rc = sqlite3_step(st.s);
    }
    if (rc != SQLITE_DONE) {
        *error = Describe(rc);
        return false;
    }
    return true;
}

QString CatalogStore::QuickCheck() const
{
    Statement st;
    // The argument 1 ends the check at the first problem. quick_check is faster than
    // integrity_check because it does not compare the indexes' content with the tables.
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &st.s, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW)
        return Text(st.s, 0).simplified();  // one line of SQLite's report
    // Reached when the check itself could not run, so the caller gets a line of text in this case
    // too.
    return Describe(rc);
}

}  // namespace imprimo::catalog
