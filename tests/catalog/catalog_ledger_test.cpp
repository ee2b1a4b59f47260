// The catalog's record of exports, its dates and byte-exact names, and
// catalogs of the first version read as they are and upgraded by an add.
#include "catalog.h"
#include "cli_runner.h"
#include "fingerprint.h"
#include "pathbytes.h"
#include "testimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace imprimo;
using imprimo::catalog::Catalog;

namespace {

// The digest comes back as lowercase hex, the form in which it is compared with the sha256 fields
// of the JSON output and with stored rows. A file that can't be opened fails the test but doesn't
// stop it: the read then yields no bytes and the result is the digest of empty input.
QByteArray FileSha256(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Splits output with one JSON object per line, as list and identify print it with --json. Trimming
// drops the last newline, and empty output gives an empty list. A line that isn't JSON becomes an
// empty object and still counts, so the size checks count lines, and the field checks after them
// catch bad content.
QList<QJsonObject> JsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.trimmed().split('\n'))
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    return objects;
}

// One SQL statement's single value, as text.
QByteArray Query(const QString& db, const char* sql)
{
    sqlite3* handle = nullptr;
    // Read-only, so that asking for user_version can neither create a file nor change the version
    // that the test is about to compare.
    EXPECT_EQ(sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    QByteArray value;
    // Whatever its type, the value is taken as text, so numbers are compared with strings such as
    // "2". A statement that doesn't compile or gives no row leaves the value empty, which equals
    // none of the expected strings.
    if (sqlite3_prepare_v2(handle, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        value = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return value;
}

class CatalogLedger : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The photos get seeds 60, 61 and 62, and the tests make a copy of one by using its seed
        // again. mark.bmp lies beside shoot, not in it, so adding the folder doesn't catalogue the
        // watermark.
        QDir(m_dir.path()).mkpath(QStringLiteral("shoot"));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(testimages::Photo(480, 360, 60 + i).Save(Path(QStringLiteral("shoot/p%1.png").arg(i))));
        ASSERT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path(QStringLiteral("mark.bmp"))));
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    CliResult Run(const QStringList& args) const
    {
        // The key is put into a copy of the environment for the child process; the test process's
        // own environment stays as it was.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IMPRIMO_KEY"), kKey);
        return RunCli(args, {}, env);
    }
    // A catalog of the first version, made as that version made it, holding
    // the originals given.
    void MakeVersion1(const QString& db, const QStringList& stored)
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle,
                      "CREATE TABLE originals (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
                      " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, sha256 BLOB NOT NULL,"
                      " width INTEGER NOT NULL, height INTEGER NOT NULL, global INTEGER NOT NULL,"
                      " features BLOB NOT NULL, descriptor_version INTEGER NOT NULL);"
                      "CREATE INDEX originals_sha256 ON originals(sha256);"
                      "PRAGMA application_id=1231908978; PRAGMA user_version=1;",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
        for (const QString& name : stored) {
            RasterImage image;
            ASSERT_TRUE(image.Load(Path(name)));
            // Real features of the real picture, not filler: the test identifies a copy against
            // these rows before any upgrade.
            const Fingerprint f = ComputeFingerprint(WorkingCopy(image));
            QFile file(Path(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray sha = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
            sqlite3_stmt* st = nullptr;
            // The numbers, not the order, tie values to columns: mtime_ns is the third column but
            // takes ?8, which is bound last, once the file's time has been read.
            ASSERT_EQ(sqlite3_prepare_v2(handle,
                          "INSERT INTO originals (path, size, mtime_ns, sha256, width, height, global, features,"
                          " descriptor_version) VALUES (?1, ?2, ?8, ?3, ?4, ?5, ?6, ?7, 1)",
                          -1, &st, nullptr),
                SQLITE_OK);
            // The name is stored relative to the catalog's folder, as in shoot/p0.png.
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, since the arrays die
            // with this turn of the loop.
            const QByteArray path = name.toUtf8();
            sqlite3_bind_text(st, 1, path.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, file.size());
            sqlite3_bind_blob(st, 3, sha.constData(), static_cast<int>(sha.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 4, image.GetWidth());
            sqlite3_bind_int(st, 5, image.GetHeight());
            sqlite3_bind_int64(st, 6, static_cast<sqlite3_int64>(f.global));
            sqlite3_bind_blob(st, 7, f.local.data(), static_cast<int>(f.local.size()), SQLITE_TRANSIENT);
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(Path(name)).constData(), &info), 0);
            // Nanoseconds since the epoch, widened to 64 bits before multiplying: 5 s and 20 ns
            // give 5000000020. Size, time and hash have to be those of the file on disk, because
            // the later add must report these rows as unchanged.
            sqlite3_bind_int64(st, 8, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
        }
        sqlite3_close(handle);
    }
    // Handed to the commands through IMPRIMO_KEY and later searched for, byte by byte, in the
    // catalog's files.
    static inline const QString kKey = QStringLiteral("Ledger-key-7391");
    QTemporaryDir m_dir;
};

// The order of the steps is the test: list, identify and check run first and must leave
// user_version at 1, then one add moves it to 2. Any writing command put before the first version
// query would spoil that half.
TEST_F(CatalogLedger, Version1IsReadAsItIsAndUpgradedByAnAdd)
{
    const QString db = Path(QStringLiteral("old.catalog"));
    MakeVersion1(db, {QStringLiteral("shoot/p0.png"), QStringLiteral("shoot/p1.png")});

    // Read without an upgrade: listed (no dates, no exports), identified.
    const CliResult list = Run({QStringLiteral("catalog"), QStringLiteral("list"), QStringLiteral("--catalog"), db, QStringLiteral("--json")});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QList<QJsonObject> before = JsonLines(list.out);
    ASSERT_EQ(before.size(), 2);
    for (const QJsonObject& o : before) {
        // isNull() is false for a key that is absent, so the listing has to print added_on with an
        // explicit null for a row without a date.
        EXPECT_TRUE(o[QStringLiteral("added_on")].isNull());
        EXPECT_TRUE(o[QStringLiteral("exports")].toArray().isEmpty());
        EXPECT_EQ(o[QStringLiteral("sha256")].toString().toLatin1(), FileSha256(o[QStringLiteral("path")].toString()));
    }
    // Seed 61 is p1 (60 + 1). The picture is made anew and saved as a JPEG, so neither name nor
    // hash leads to the original, only its content.
    ASSERT_TRUE(testimages::Photo(480, 360, 61).Save(Path(QStringLiteral("copy.jpg")), nullptr, 85));
    const CliResult id = Run({QStringLiteral("identify"), QStringLiteral("--catalog"), db, QStringLiteral("--json"), Path(QStringLiteral("copy.jpg"))});
    ASSERT_EQ(id.exitCode, 0) << id.err.toStdString() << id.out.toStdString();
    const QJsonObject best = JsonLines(id.out)[0][QStringLiteral("candidates")].toArray()[0].toObject();
    EXPECT_EQ(best[QStringLiteral("path")].toString(), Path(QStringLiteral("shoot/p1.png")));
    EXPECT_TRUE(best[QStringLiteral("export")].isNull());
    EXPECT_EQ(Query(db, "PRAGMA user_version"), "1");
    EXPECT_EQ(RunCli({QStringLiteral("catalog"), QStringLiteral("check"), QStringLiteral("--catalog"), db}).exitCode, 0);

    // An add upgrades it in one step: the old rows keep their ids and have
    // no date; the new one has today's; every path is kept as bytes.
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    const CliResult add = Run({QStringLiteral("catalog"), QStringLiteral("add"), QStringLiteral("--catalog"), db, Path(QStringLiteral("shoot"))});
    ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
    // The folder holds three photos. p0 and p1 are in the catalog with the same size, time and
    // hash, so they count as unchanged although the upgrade rewrites their rows; p2 is new.
    EXPECT_EQ(add.out, "added 1, updated 0, unchanged 2, failed 0\n");
    EXPECT_EQ(Query(db, "PRAGMA user_version"), "2");
    // The two old rows were inserted as text. In SQLite a text value never equals a blob, so a row
    // left as text would be missed by a lookup with bytes, and the UNIQUE constraint would let the
    // same path in twice.
    EXPECT_EQ(Query(db, "SELECT group_concat(typeof(path)) FROM originals"), "blob,blob,blob");
    EXPECT_EQ(Query(db, "SELECT group_concat(id) FROM originals ORDER BY id"), "1,2,3");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM exports"), "0");
    const QList<QJsonObject> after = JsonLines(
        Run({QStringLiteral("catalog"), QStringLiteral("list"), QStringLiteral("--catalog"), db, QStringLiteral("--json")}).out);
    ASSERT_EQ(after.size(), 3);
    for (const QJsonObject& o : after) {
        SCOPED_TRACE(o[QStringLiteral("path")].toString().toStdString());
        const bool isNew = o[QStringLiteral("path")].toString().endsWith(QLatin1String("p2.png"));
        ASSERT_EQ(o[QStringLiteral("added_on")].isNull(), !isNew);
        if (isNew) {
            const QDateTime added = QDateTime::fromString(o[QStringLiteral("added_on")].toString(), Qt::ISODate);
            EXPECT_GE(added.toSecsSinceEpoch(), start);
            EXPECT_LE(added.toSecsSinceEpoch(), QDateTime::currentSecsSinceEpoch());
        }
    }
    // What the others read of an original: its date, found also by content
    // when the file moved.
    QString error;
    auto c = Catalog::Open(db, false, &error);
    ASSERT_TRUE(c) << error.toStdString();
    QDateTime addedOn;
    ASSERT_TRUE(c->AddedOn(Path(QStringLiteral("shoot/p2.png")), &addedOn, &error));
    EXPECT_GE(addedOn.toSecsSinceEpoch(), start);
    // True with an invalid date means that the original is known and its date is not. addedOn
    // still holds p2's date from the call before, so this also shows that the output is
    // overwritten.
    ASSERT_TRUE(c->AddedOn(Path(QStringLiteral("shoot/p0.png")), &addedOn, &error));
    EXPECT_FALSE(addedOn.isValid());
    // A byte-for-byte copy under a path that the catalog doesn't hold: the lookup can succeed by
    // the hash alone, and gives p2's date.
    ASSERT_TRUE(QFile::copy(Path(QStringLiteral("shoot/p2.png")), Path(QStringLiteral("elsewhere.png"))));
    ASSERT_TRUE(c->AddedOn(Path(QStringLiteral("elsewhere.png")), &addedOn, &error));
    EXPECT_GE(addedOn.toSecsSinceEpoch(), start);
    ASSERT_TRUE(testimages::Photo(100, 80, 5).Save(Path(QStringLiteral("stranger.png"))));
    // Not found is false with an empty error; a caller tells it from a failure by the error text.
    EXPECT_FALSE(c->AddedOn(Path(QStringLiteral("stranger.png")), &addedOn, &error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST_F(CatalogLedger, NamesThatAreNotUtf8RoundTrip)
{
    // Two names that a lossy decoding would make one.
    const QList<QByteArray> names = {"caf\xe9.png", "caf\xe8.png", "\xff\xfe.png"};
    int seed = 70;
    for (const QByteArray& name : names) {
        const QByteArray full = QFile::encodeName(Path(QStringLiteral("shoot"))) + '/' + name;
        // Save takes a QString, which can't be relied on to carry these bytes, so the picture is
        // written under a plain name and then moved by ::rename, which takes the raw name.
        ASSERT_TRUE(testimages::Photo(200, 150, seed++).Save(Path(QStringLiteral("tmp.png"))));
        ASSERT_EQ(::rename(QFile::encodeName(Path(QStringLiteral("tmp.png"))).constData(), full.constData()), 0);
    }
    QString error;
    auto c = Catalog::Open(Path(QStringLiteral("c.catalog")), true, &error);
    ASSERT_TRUE(c) << error.toStdString();
    QStringList files;
    // PathText turns the bytes into the QString that Add accepts, and PathBytes turns the stored
    // text back below. The test holds only if nothing is lost between the two.
    for (const QByteArray& name : names)
        files.append(PathText(QFile::encodeName(Path(QStringLiteral("shoot"))) + '/' + name));
    const catalog::AddSummary summary = c->Add(files, {});
    ASSERT_EQ(summary.added, 3) << (summary.failures.empty() ? "" : summary.failures[0].reason.toStdString());
    std::vector<catalog::CatalogEntry> entries;
    ASSERT_TRUE(c->List(&entries, &error));
    std::vector<QByteArray> stored;
    for (const catalog::CatalogEntry& e : entries)
        stored.push_back(PathBytes(e.stored));
    // Both lists are sorted, so the comparison is of the names' bytes and doesn't depend on the
    // order in which List returns them.
    std::sort(stored.begin(), stored.end());
    std::vector<QByteArray> expected;
    for (const QByteArray& name : names)
        expected.push_back("shoot/" + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    // Unchanged on a second add, and none gone or changed.
    EXPECT_EQ(c->Add(files, {}).unchanged, 3);
    std::vector<catalog::CheckFinding> findings;
    ASSERT_TRUE(c->Check(true, &findings, &error));
    EXPECT_TRUE(findings.empty());
    // char(233) is the character é, which the cast turns into the two UTF-8 bytes C3 A9. The
    // stored name has the single byte E9, so no row may equal it.
    EXPECT_EQ(Query(Path(QStringLiteral("c.catalog")), "SELECT count(*) FROM originals WHERE path = CAST('shoot/caf' || char(233) || '.png' AS BLOB)"),
        "0");  // stored as the bytes, not re-encoded as UTF-8
    // QTemporaryDir cannot remove what Qt cannot name.
    for (const QByteArray& name : names)
        ::unlink((QFile::encodeName(Path(QStringLiteral("shoot"))) + '/' + name).constData());
}

// One long run in which the steps lean on each other: the applies write the files and records,
// list and identify read them, and then files are damaged and rows removed. The damage has to stay
// last, because the steps before it compare hashes with the files on disk.
TEST_F(CatalogLedger, ApplyRecordsExportsAndIdentifyNamesThem)
{
    const QString db = Path(QStringLiteral("shoot.catalog"));
    // p0 is catalogued already; p1 and p2 are added by the export.
    ASSERT_EQ(Run({QStringLiteral("catalog"), QStringLiteral("add"), QStringLiteral("--catalog"), db, Path(QStringLiteral("shoot/p0.png"))}).exitCode, 0);
    // The two exports are opposites, so that the recorded fields are seen both set and unset: web
    // is resized, has a quality, a watermark and a text, while print keeps the full 480 pixels and
    // has none of these.
    const struct {
        const char* folder;
        QStringList options;
        int longSide;
    } exports[] = {
        {"web", {QStringLiteral("--resize"), QStringLiteral("240"), QStringLiteral("--format"), QStringLiteral("jpg"),
                    QStringLiteral("--quality"), QStringLiteral("82"), QStringLiteral("--watermark"), Path(QStringLiteral("mark.bmp")),
                    QStringLiteral("--text"), QStringLiteral("© Studio")},
            240},
        {"print", {QStringLiteral("--format"), QStringLiteral("png")}, 480},
    };
    for (const auto& e : exports) {
        const CliResult r = Run(QStringList{QStringLiteral("apply"), QStringLiteral("--catalog"), db, QStringLiteral("-o"),
                                    Path(QStringLiteral("out/") + QLatin1String(e.folder))}
            + e.options + QStringList{Path(QStringLiteral("shoot"))});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Both runs export the three photos of the folder. The first finds p0 in the catalog and
        // adds p1 and p2, the second has nothing left to add, hence 2 and then 0.
        EXPECT_TRUE(r.out.contains(QStringLiteral("recorded 3 exports in %1 (%2 originals added)")
                                       .arg(db)
                                       .arg(QLatin1String(e.folder) == QLatin1String("web") ? 2 : 0)
                                       .toUtf8()))
            << r.out.toStdString();
    }
    // The key is nowhere in the catalog.
    for (const char* suffix : {"", "-wal"}) {
        // With SQLite's write-ahead log, recent pages can be in the -wal file and not yet in the
        // main one, so both are searched. The log may be gone once the last connection has closed,
        // so a file that doesn't open is passed over.
        QFile file(db + QLatin1String(suffix));
        if (file.open(QIODevice::ReadOnly))
            EXPECT_FALSE(file.readAll().contains(kKey.toUtf8()));
    }

    const CliResult list = Run({QStringLiteral("catalog"), QStringLiteral("list"), QStringLiteral("--catalog"), db, QStringLiteral("--json")});
    ASSERT_EQ(list.exitCode, 0);
    const QList<QJsonObject> originals = JsonLines(list.out);
    ASSERT_EQ(originals.size(), 3);
    for (const QJsonObject& o : originals) {
        SCOPED_TRACE(o[QStringLiteral("path")].toString().toStdString());
        const QJsonArray recorded = o[QStringLiteral("exports")].toArray();
        ASSERT_EQ(recorded.size(), 2);
        const QString stem = QFileInfo(o[QStringLiteral("path")].toString()).completeBaseName();
        const QJsonObject print = recorded[0].toObject(), web = recorded[1].toObject();  // by path
        EXPECT_EQ(web[QStringLiteral("path")].toString(), Path(QStringLiteral("out/web/%1.jpg").arg(stem)));
        EXPECT_EQ(print[QStringLiteral("path")].toString(), Path(QStringLiteral("out/print/%1.png").arg(stem)));
        const struct {
            QJsonObject got;
            int longSide, quality;
            QJsonValue resizedTo, watermark, text;
            QString format;
        } want[] = {
            {web, 240, 82, 240, QString::fromLatin1(FileSha256(Path(QStringLiteral("mark.bmp")))), QStringLiteral("© Studio"), QStringLiteral("jpg")},
            {print, 480, -1, QJsonValue(), QJsonValue(), QJsonValue(), QStringLiteral("png")},
        };
        // The default QJsonValue is null and differs from an absent key, so unset fields must be
        // printed as null. For quality, toInt(-1) gives -1 when the value isn't a number, which is
        // what the print row expects.
        for (const auto& w : want) {
            SCOPED_TRACE(w.format.toStdString());
            const QString path = w.got[QStringLiteral("path")].toString();
            EXPECT_EQ(w.got[QStringLiteral("sha256")].toString().toLatin1(), FileSha256(path));
            EXPECT_EQ(w.got[QStringLiteral("size")].toInteger(), QFileInfo(path).size());
            EXPECT_EQ(w.got[QStringLiteral("long_side")].toInt(), w.longSide);
            EXPECT_EQ(w.got[QStringLiteral("quality")].toInt(-1), w.quality);
            EXPECT_EQ(w.got[QStringLiteral("resized_to")], w.resizedTo);
            EXPECT_EQ(w.got[QStringLiteral("format")].toString(), w.format);
            EXPECT_EQ(w.got[QStringLiteral("invisible")].toBool(), !w.watermark.isNull());
            EXPECT_EQ(w.got[QStringLiteral("watermark_sha256")], w.watermark);
            EXPECT_EQ(w.got[QStringLiteral("visible_text")], w.text);
            EXPECT_TRUE(w.got[QStringLiteral("logo_sha256")].isNull());
            EXPECT_TRUE(QDateTime::fromString(w.got[QStringLiteral("date")].toString(), Qt::ISODate).isValid());
        }
    }
    // The plain listing shows them under their original.
    const QList<QByteArray> lines =
        Run({QStringLiteral("catalog"), QStringLiteral("list"), QStringLiteral("--catalog"), db}).out.trimmed().split('\n');
    // Three originals, each followed by its two exports: 3 × (1 + 2) = 9 lines.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_TRUE(lines[0].startsWith(Path(QStringLiteral("shoot/p0.png")).toUtf8()));
    EXPECT_TRUE(lines[1].startsWith("  export\t" + Path(QStringLiteral("out/print/p0.png")).toUtf8()));
    EXPECT_TRUE(lines[2].startsWith("  export\t" + Path(QStringLiteral("out/web/p0.jpg")).toUtf8()));
    EXPECT_TRUE(lines[2].endsWith("\tinvisible, visible text '© Studio'"));

    // A copy of the web export (re-encoded, cropped a little) names it; a
    // copy of the original at its own size names the full-size export.
    RasterImage web;
    ASSERT_TRUE(web.Load(Path(QStringLiteral("out/web/p1.jpg"))));
    ASSERT_TRUE(web.Save(Path(QStringLiteral("found-web.jpg")), nullptr, 70));
    RasterImage original;
    ASSERT_TRUE(original.Load(Path(QStringLiteral("shoot/p2.png"))));
    // p2 has two exports of the same picture, at 480 and 240 pixels. This copy keeps 480, so
    // identify must name the print export, although the copy was made from the original and not
    // from that file.
    ASSERT_TRUE(original.Save(Path(QStringLiteral("found-full.jpg")), nullptr, 80));
    const CliResult id = Run({QStringLiteral("identify"), QStringLiteral("--catalog"), db, QStringLiteral("--json"),
        Path(QStringLiteral("found-web.jpg")), Path(QStringLiteral("found-full.jpg"))});
    ASSERT_EQ(id.exitCode, 0) << id.err.toStdString();
    const QList<QJsonObject> found = JsonLines(id.out);
    ASSERT_EQ(found.size(), 2);
    const QString expected[] = {Path(QStringLiteral("out/web/p1.jpg")), Path(QStringLiteral("out/print/p2.png"))};
    for (int i = 0; i < 2; ++i) {
        const QJsonArray candidates = found[i][QStringLiteral("candidates")].toArray();
        ASSERT_FALSE(candidates.isEmpty());
        const QJsonObject best = candidates[0].toObject();
        ASSERT_TRUE(best[QStringLiteral("match")].toBool());
        EXPECT_EQ(best[QStringLiteral("export")].toObject()[QStringLiteral("path")].toString(), expected[i]);
        // The best candidate alone names an export; the others must carry an explicit null. With a
        // single candidate the loop doesn't run.
        for (int k = 1; k < candidates.size(); ++k)
            EXPECT_TRUE(candidates[k].toObject()[QStringLiteral("export")].isNull());
    }
    const CliResult text = Run({QStringLiteral("identify"), QStringLiteral("--catalog"), db, Path(QStringLiteral("found-web.jpg"))});
    EXPECT_TRUE(text.out.contains(QStringLiteral("copy of the 240 px export of %1 (%2)")
                                      .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd")), expected[0])
                                      .toUtf8()))
        << text.out.toStdString();

    // The long sides others try as grids.
    QString error;
    auto c = Catalog::Open(db, false, &error);
    ASSERT_TRUE(c);
    std::vector<int> sides;
    QDateTime addedOn;
    ASSERT_TRUE(c->ExportLongSides(Path(QStringLiteral("shoot/p1.png")), &sides, &addedOn, &error));
    // 480 comes before 240, although the web export was the first to be recorded.
    EXPECT_EQ(sides, (std::vector<int>{480, 240}));
    // Lets go of the catalog before the commands below work on the same file, one of them removing
    // rows.
    c.reset();

    // check finds an export changed and one gone; removing the original
    // takes its exports along.
    QFile changed(Path(QStringLiteral("out/web/p0.jpg")));
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    // Four bytes written four from the end leave the size as it was, so the change shows in the
    // content and not in the length.
    changed.seek(changed.size() - 4);
    changed.write("oops");
    changed.close();
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("out/print/p1.png"))));
    const CliResult check = Run({QStringLiteral("catalog"), QStringLiteral("check"), QStringLiteral("--catalog"), db});
    // Exit code 1 stands for findings, apart from 2, with which the refused run at the end of the
    // test fails.
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out, QStringLiteral("export changed\t%1\nexport gone\t%2\n")
                             .arg(Path(QStringLiteral("out/web/p0.jpg")), Path(QStringLiteral("out/print/p1.png")))
                             .toUtf8());
    ASSERT_EQ(Run({QStringLiteral("catalog"), QStringLiteral("remove"), QStringLiteral("--catalog"), db, Path(QStringLiteral("shoot/p0.png"))}).exitCode, 0);
    // Three originals with two exports each make 6 rows; removing p0 takes its 2 along and leaves
    // 4.
    EXPECT_EQ(Query(db, "SELECT count(*) FROM exports"), "4");

    // A catalog that is not one is refused before anything is written.
    QFile bad(Path(QStringLiteral("bad.catalog")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a catalog\n");
    bad.close();
    const CliResult refused = Run({QStringLiteral("apply"), QStringLiteral("--catalog"), bad.fileName(), QStringLiteral("-o"),
        Path(QStringLiteral("out/never")), Path(QStringLiteral("shoot"))});
    EXPECT_EQ(refused.exitCode, 2);
    // The folder must not exist at all: the catalog is opened and refused before the output folder
    // is made.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out/never"))));
}

}  // namespace
