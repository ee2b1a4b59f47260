#include "catalogstore.h"

#include <QFile>
#include <QFileInfo>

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
};

// File systems on which SQLite's WAL shared memory is not safe: network and
// user-space ones, where two machines or processes may not see one mapping.
bool WalUnsafe(const QString& folder)
{
    struct statfs fs {};
    if (statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return true;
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
    ~Statement() { sqlite3_finalize(s); }
};

QString Text(sqlite3_stmt* s, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
        sqlite3_column_bytes(s, column));
}

QByteArray Blob(sqlite3_stmt* s, int column)
{
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, column)), sqlite3_column_bytes(s, column));
}

// file:PATH?immutable=1, the path's bytes escaped where a URI needs it.
QByteArray ImmutableUri(const QByteArray& absolute)
{
    return "file:" + absolute.toPercentEncoding("/") + "?immutable=1";
}

}  // namespace

CatalogStore::~CatalogStore()
{
    sqlite3_close_v2(m_db);
}

QString CatalogStore::Describe(int code) const
{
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
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return true;
    *error = Describe(rc);
    return false;
}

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
    int rc = immutable
        ? sqlite3_open_v2(ImmutableUri(QFile::encodeName(info.absoluteFilePath())).constData(), &store->m_db,
              flags | SQLITE_OPEN_URI, nullptr)
        : sqlite3_open_v2(name.constData(), &store->m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        *error = store->m_db ? store->Describe(rc) : QStringLiteral("out of memory");
        return nullptr;
    }
    sqlite3_extended_result_codes(store->m_db, 1);
    sqlite3_busy_timeout(store->m_db, 10000);

    // Reading the header and the schema tells a foreign or damaged file.
    const auto integer = [&store](const char* sql, int* value) {
        Statement st;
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
    const bool blank = applicationId == 0 && version == 0 && objects == 0;
    if (!blank && applicationId != kApplicationId) {
        *error = QStringLiteral("not an Imprimo catalog (another program's SQLite database)");
        return nullptr;
    }
    if (version > kSchemaVersion) {
        *error = QStringLiteral("the catalog was written by a newer Imprimo (catalog version %1; this one reads up to %2)")
                     .arg(version)
                     .arg(kSchemaVersion);
        return nullptr;
    }
    if (access == Access::Read) {
        if (version < kSchemaVersion) {
            *error = blank ? QStringLiteral("not an Imprimo catalog (an empty database)")
                           : QStringLiteral("the catalog needs an upgrade: add to it once to bring it up to date");
            return nullptr;
        }
        Statement st;
        if (sqlite3_prepare_v2(store->m_db, "PRAGMA journal_mode", -1, &st.s, nullptr) == SQLITE_OK
            && sqlite3_step(st.s) == SQLITE_ROW)
            store->m_journalMode = Text(st.s, 0);
        return store;
    }

    const char* mode = WalUnsafe(info.absolutePath()) ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL";
    {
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
        if (!store->Exec("BEGIN IMMEDIATE", error))
            return nullptr;
        // Another writer may have upgraded it meanwhile.
        if ((rc = integer("PRAGMA user_version", &version)) != SQLITE_OK) {
            *error = store->Describe(rc);
            store->Exec("ROLLBACK", error);
            return nullptr;
        }
        for (int v = version; v < kSchemaVersion; ++v) {
            if (!store->Exec(kMigrations[static_cast<size_t>(v)], error)) {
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
    }
    return store;
}

namespace {

constexpr const char* kColumns = "id, path, size, mtime_ns, sha256, width, height, global, descriptor_version";

void ReadColumns(sqlite3_stmt* s, OriginalRecord* r)
{
    r->id = sqlite3_column_int64(s, 0);
    r->path = Text(s, 1);
    r->size = sqlite3_column_int64(s, 2);
    r->mtimeNs = sqlite3_column_int64(s, 3);
    r->sha256 = Blob(s, 4);
    r->width = sqlite3_column_int(s, 5);
    r->height = sqlite3_column_int(s, 6);
    r->global = static_cast<std::uint64_t>(sqlite3_column_int64(s, 7));
    r->descriptorVersion = sqlite3_column_int(s, 8);
}

}  // namespace

bool CatalogStore::ListRecords(std::vector<OriginalRecord>* out, QString* error) const
{
    Statement st;
    const QByteArray sql = QByteArray("SELECT ") + kColumns + " FROM originals ORDER BY path";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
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

bool CatalogStore::ForEachRecord(const std::function<void(OriginalRecord&&)>& each, QString* error) const
{
    Statement st;
    const QByteArray sql = QByteArray("SELECT ") + kColumns + ", features FROM originals ORDER BY id";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        OriginalRecord r;
        ReadColumns(st.s, &r);
        r.features = Blob(st.s, 9);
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
    const QByteArray sql = QByteArray("SELECT ") + kColumns + " FROM originals WHERE path = ?1";
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), -1, &st.s, nullptr);
    const QByteArray utf8 = path.toUtf8();
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(st.s, 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) {
        ReadColumns(st.s, out);
        return true;
    }
    if (rc != SQLITE_DONE)
        *error = Describe(rc);
    return false;
}

bool CatalogStore::Begin(QString* error)
{
    return Exec("BEGIN IMMEDIATE", error);
}

bool CatalogStore::Commit(QString* error)
{
    return Exec("COMMIT", error);
}

bool CatalogStore::Put(const OriginalRecord& r, QString* error)
{
    Statement st;
    int rc = sqlite3_prepare_v2(m_db,
        "INSERT INTO originals (path, size, mtime_ns, sha256, width, height, global, features, descriptor_version)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
        " ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns,"
        " sha256 = excluded.sha256, width = excluded.width, height = excluded.height, global = excluded.global,"
        " features = excluded.features, descriptor_version = excluded.descriptor_version",
        -1, &st.s, nullptr);
    const QByteArray path = r.path.toUtf8();
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st.s, 1, path.constData(), static_cast<int>(path.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st.s, 2, r.size);
        sqlite3_bind_int64(st.s, 3, r.mtimeNs);
        sqlite3_bind_blob(st.s, 4, r.sha256.constData(), static_cast<int>(r.sha256.size()), SQLITE_STATIC);
        sqlite3_bind_int(st.s, 5, r.width);
        sqlite3_bind_int(st.s, 6, r.height);
        sqlite3_bind_int64(st.s, 7, static_cast<sqlite3_int64>(r.global));
        sqlite3_bind_blob(st.s, 8, r.features.constData(), static_cast<int>(r.features.size()), SQLITE_STATIC);
        sqlite3_bind_int(st.s, 9, r.descriptorVersion);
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
    Statement st;
    int rc = sqlite3_prepare_v2(m_db, "DELETE FROM originals WHERE path = ?1", -1, &st.s, nullptr);
    const QByteArray utf8 = path.toUtf8();
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st.s, 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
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
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &st.s, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW)
        return Text(st.s, 0).simplified();  // one line of SQLite's report
    return Describe(rc);
}

}  // namespace imprimo::catalog
