/*
 * Tests the catalog of originals at three levels: the Catalog class and catalog::Identify called
 * directly, the descriptor index on its own, and the command line run as a separate process.
 * Pictures are generated from seeds, so a test can make an original again and transform it without
 * reading the catalogued file. CatalogTest builds one catalog for the whole suite, which its tests
 * may only read; CatalogFiles makes a new folder for each test, since its tests move, damage and
 * overwrite files. The command-line tests check exit codes, output text and files on disk, where
 * 0, 1 and 2 have distinct meanings.
 */
#include "attacks.h"
#include "catalog.h"
#include "cli_runner.h"
#include "embedding.h"
#include "featureindex.h"
#include "fingerprint.h"
#include "payload.h"
#include "testimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

using namespace imprimo;
using imprimo::catalog::Catalog;

namespace {

// Kinds of picture besides photos: a line drawing on white, flat shapes,
// and a fine texture.
RasterImage Drawing(int w, int h, std::uint32_t seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    testimages::Lcg rng(seed);
    // Forty dark strokes: every third, 14 in all, is an ellipse with radii from 5 to 44, and the
    // other 26 are lines. The seed alone decides the picture, which the tests rely on when they
    // make an original a second time.
    for (int i = 0; i < 40; ++i) {
        p.setPen(QPen(QColor(20, 20, 20), 1 + rng.Next() % 3));
        const QPointF a(rng.Next() % w, rng.Next() % h), b(rng.Next() % w, rng.Next() % h);
        if (i % 3 == 0)
            p.drawEllipse(a, 5.0 + rng.Next() % 40, 5.0 + rng.Next() % 40);
        else
            p.drawLine(a, b);
    }
    // The painter has to be finished before the image is read and converted.
    p.end();
    return RasterImage::FromQImage(image, 24);
}

RasterImage Flat(int w, int h, std::uint32_t seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    testimages::Lcg rng(seed);
    image.fill(QColor::fromRgb(rng.Next() | 0xFF000000u));
    QPainter p(&image);
    for (int i = 0; i < 14; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(rng.Next() | 0xFF000000u));
        // For 560 × 420 the sides are 20 to 205 and 20 to 159 pixels. The corner may lie anywhere
        // in the picture, so shapes can run over the right and lower edges and are cut there. w
        // and h must be at least 3, or the remainder would be taken by zero.
        const QRect r(rng.Next() % w, rng.Next() % h, 20 + rng.Next() % (w / 3), 20 + rng.Next() % (h / 3));
        if (i % 2)
            p.drawRect(r);
        else
            p.drawEllipse(r);
    }
    p.end();
    return RasterImage::FromQImage(image, 24);
}

RasterImage Texture(int w, int h, std::uint32_t seed)
{
    // Blurred, unlike the bare noise that UnrelatedImagesMatchNothing uses as a stranger.
    return attacks::GaussianBlur(testimages::Noise(w, h, seed), 1.5);
}

struct Kind {
    const char* name;
    // Makes the picture for a seed; equal seeds must give equal pictures.
    std::function<RasterImage(std::uint32_t)> make;
    // Decides two things: photos are stored as JPEG and the others as PNG, and the transforms
    // marked photosOnly are tried on photos alone.
    bool photo;
};

const std::vector<Kind>& Kinds()
{
    // The position in this list gives each kind its seed, counted from 1 by SetUpTestSuite and
    // again by FindsTheOriginalOfEveryTransformedCopy. The third kind is the one stored in the
    // subfolder. photo-b shifts its seed by 7, so as the second kind it uses 9.
    static const std::vector<Kind> kinds = {
        {"photo-a", [](std::uint32_t s) { return testimages::Photo(640, 480, s); }, true},
        {"photo-b", [](std::uint32_t s) { return testimages::Photo(480, 560, s + 7); }, true},
        {"drawing", [](std::uint32_t s) { return Drawing(600, 420, s); }, false},
        {"flat", [](std::uint32_t s) { return Flat(560, 420, s); }, false},
        {"texture", [](std::uint32_t s) { return Texture(512, 384, s); }, false},
    };
    return kinds;
}

// The order identify promises: matches first, by their patches' agreement,
// then by score.
bool BestFirst(const catalog::Candidate& a, const catalog::Candidate& b)
{
    // A match at score 0.7 comes before a non-match at 0.9. Agreement is compared between two
    // matches only, and the score settles what is left. Equal candidates give false both ways, as
    // std::is_sorted requires of its comparison.
    if (a.match != b.match)
        return a.match;
    if (a.match && a.agreement != b.agreement)
        return a.agreement > b.agreement;
    return a.score > b.score;
}

struct Transform {
    const char* name;
    std::function<RasterImage(const RasterImage&)> apply;
    // Three transforms run on all five kinds and three on the two photo kinds only, which makes 3
    // × 5 + 3 × 2 = 21 copies.
    bool photosOnly;
};

const std::vector<Transform>& Transforms()
{
    static const std::vector<Transform> transforms = {
        {"resized 40 %",
            [](const RasterImage& i) {
                // Multiplied before dividing, since these are whole numbers: 640 × 480 becomes 256
                // × 192, while 512 × 384 is rounded down to 204 × 153.
                return attacks::Resize(i, i.GetWidth() * 2 / 5, i.GetHeight() * 2 / 5);
            },
            false},
        {"mirrored", [](const RasterImage& i) { return attacks::MirrorHorizontally(i); }, false},
        {"JPEG q70", [](const RasterImage& i) { return attacks::JpegRoundTrip(i, 70); }, false},
        {"cropped 25 %", [](const RasterImage& i) { return attacks::CropCentre(i, 0.25); }, true},
        {"rotated 3.5 degrees", [](const RasterImage& i) { return attacks::Rotate(i, 3.5); }, true},
        // A change of aspect is a global transform too.
        {"narrowed to 94 % width", [](const RasterImage& i) { return attacks::Resize(i, i.GetWidth() * 94 / 100, i.GetHeight()); }, true},
    };
    return transforms;
}

// The folder and its catalog are made once and shared by the suite's tests through s_dir. A test
// that added, removed or changed anything here would alter what the others see; such tests belong
// in CatalogFiles.
class CatalogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        QDir(s_dir->path()).mkpath(QStringLiteral("photos/sub"));
        int seed = 1;
        for (const Kind& k : Kinds()) {
            // JPEG and PNG originals, one in a subfolder.
            const QString name = QStringLiteral("%1/photos/%2%3.%4")
                                     .arg(s_dir->path(), seed == 3 ? QStringLiteral("sub/") : QString(),
                                         QString::fromLatin1(k.name), k.photo ? QStringLiteral("jpg") : QStringLiteral("png"));
            // Photos are stored as JPEG, but the tests transform the picture made again from its
            // seed. A copy of a photo therefore differs from the catalogued file even before the
            // transform.
            ASSERT_TRUE(k.make(static_cast<std::uint32_t>(seed)).Save(name, nullptr, 92));
            ++seed;
        }
        QString error;
        auto c = Catalog::Open(Catalog(), true, &error);
        ASSERT_TRUE(c) << error.toStdString();
        catalog::AddOptions options;
        // The drawing lies in photos/sub, and the count below asks for all five kinds.
        options.recursive = true;
        const catalog::AddSummary summary = c->Add({s_dir->path() + QStringLiteral("/photos")}, options);
        ASSERT_TRUE(summary.failures.empty() && summary.error.isEmpty());
        ASSERT_EQ(summary.added, static_cast<int>(Kinds().size()));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // This function has the same name as the class. Before :: C++ looks up only types and
    // namespaces, so Catalog::Open still means the class, while Catalog() in this fixture is the
    // path.
    static QString Catalog() { return s_dir->filePath(QStringLiteral("photos.catalog")); }
    static QString Original(const Kind& k)
    {
        const QString name = QString::fromLatin1(k.name) + (k.photo ? QStringLiteral(".jpg") : QStringLiteral(".png"));
        // The kind in the subfolder is found by looking, so the rule for which one goes there
        // stays in SetUpTestSuite alone.
        return QFileInfo::exists(s_dir->filePath(QStringLiteral("photos/") + name))
            ? s_dir->filePath(QStringLiteral("photos/") + name)
            : s_dir->filePath(QStringLiteral("photos/sub/") + name);
    }
    // Opens the catalog anew for each call, and c has to live until Identify returns, as it is
    // passed as a bare pointer. EXPECT is used because the ASSERT macros return without a value
    // and so can't stand in a function that returns one.
    static std::vector<catalog::Candidate> Identify(const RasterImage& suspect, int top = 3)
    {
        QString error;
        auto c = Catalog::Open(Catalog(), false, &error);
        EXPECT_TRUE(c) << error.toStdString();
        std::vector<catalog::Candidate> candidates;
        catalog::IdentifyOptions options;
        options.top = top;
        EXPECT_TRUE(catalog::Identify(suspect, {c.get()}, options, &candidates, &error)) << error.toStdString();
        return candidates;
    }
    static QTemporaryDir* s_dir;
};

// Set by SetUpTestSuite and deleted by TearDownTestSuite, which also removes the folder; Catalog()
// and Original() may be called only between the two.
QTemporaryDir* CatalogTest::s_dir = nullptr;

TEST_F(CatalogTest, FindsTheOriginalOfEveryTransformedCopy)
{
    int seed = 1;
    for (const Kind& k : Kinds()) {
        // The seed moves on once per kind, in step with SetUpTestSuite. Out of step, the picture
        // made here wouldn't be the one that was catalogued.
        const RasterImage original = k.make(static_cast<std::uint32_t>(seed++));
        for (const Transform& t : Transforms()) {
            if (t.photosOnly && !k.photo)
                continue;
            SCOPED_TRACE(std::string(k.name) + ", " + t.name);
            // Five is the number of originals in the catalog, so wrong ones have room to appear as
            // well, and the count below requires that just one of the candidates is a match.
            const auto candidates = Identify(t.apply(original), 5);
            EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end(), BestFirst));
            ASSERT_FALSE(candidates.empty());
            EXPECT_TRUE(candidates[0].match);
            EXPECT_EQ(candidates[0].path.toStdString(), Original(k).toStdString());
            EXPECT_GT(candidates[0].score, 0.6);
            EXPECT_LE(candidates[0].score, 1.0);
            EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(), [](const auto& c) { return c.match; }), 1);
            if (std::string(t.name) == "mirrored") {
                EXPECT_TRUE(candidates[0].transform.mirrored);
            }
            if (std::string(t.name) == "resized 40 %") {
                // The scale leads from the copy to the original: 640 / 256 = 2.5. For the texture,
                // rounding gives 512 / 204 = 2.51, which the tolerance of 0.05 allows.
                EXPECT_NEAR(candidates[0].transform.scale, 2.5, 0.05);
            }
        }
    }
}

TEST_F(CatalogTest, UnrelatedImagesMatchNothing)
{
    // The first three have the kinds and sizes of catalogued pictures and differ in the seed
    // alone, 97 to 99 against the low seeds of the originals, so size or style must not be enough
    // for a match.
    const std::vector<std::pair<const char*, RasterImage>> unrelated = {
        {"another photo", testimages::Photo(640, 480, 99)},
        {"another drawing", Drawing(600, 420, 98)},
        {"another flat graphic", Flat(560, 420, 97)},
        {"noise", testimages::Noise(300, 200, 96)},
        {"grey", testimages::Palette(64, 64, 1, 95)},
    };
    for (const auto& [name, image] : unrelated) {
        SCOPED_TRACE(name);
        const auto candidates = Identify(image, 5);
        EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end(), BestFirst));
        // Candidates may be returned for a stranger, as long as none is called a match; an empty
        // list passes too.
        for (const catalog::Candidate& c : candidates)
            EXPECT_FALSE(c.match) << c.path.toStdString();
    }
}

// The in-memory index against comparing with every descriptor: copies of
// catalogued descriptors with a few bits changed find their owner, each
// query votes for the owners of its three nearest only, and descriptors
// far from everything find nothing.
TEST(FeatureIndexTest, VotesLikeTheExhaustiveSearch)
{
    testimages::Lcg rng(77);
    // The generator is held by reference, so the calls go on along one sequence. An extra call
    // anywhere changes all the descriptors and queries made after it.
    const auto randomDescriptor = [&rng] {
        std::vector<std::uint8_t> d(kFeatureBytes);
        for (std::uint8_t& b : d)
            b = static_cast<std::uint8_t>(rng.Next() >> 16);
        return d;
    };
    // Flips count different bits in a copy. 37 is odd, so bit * 37 modulo 256 hits no position
    // twice within 256 steps, and the result is exactly count bits away. Bit 7, for example, gives
    // 259 % 256 = 3, which is bit 3 of byte 0. The descriptor must have at least 32 bytes.
    const auto flipped = [](std::vector<std::uint8_t> d, int first, int count) {
        for (int bit = first; bit < first + count; ++bit)
            d[static_cast<size_t>((bit * 37) % 256 / 8)] ^= static_cast<std::uint8_t>(1u << ((bit * 37) % 8));
        return d;
    };
    // 1,500 originals of 60 descriptors; original 700 has none; originals
    // 1500..1503 each hold one descriptor near `shared`, 2, 4, 6 and 8 bits away.
    constexpr int kOriginals = 1500, kEach = 60;
    const std::vector<std::uint8_t> shared = randomDescriptor();
    std::vector<std::uint8_t> descriptors;
    // Counted in descriptors, not bytes: original o owns those from starts[o] up to but not
    // including starts[o + 1]. The leading 0 makes the list one longer than the number of
    // originals.
    std::vector<std::uint32_t> starts = {0};
    for (int o = 0; o < kOriginals + 4; ++o) {
        // With none for original 700, starts[700] and starts[701] are both 42000, an empty range
        // the index has to cope with. In all there are 1499 × 60 + 4 = 89,944 descriptors.
        const int n = o == 700 ? 0 : o >= kOriginals ? 1 : kEach;
        for (int i = 0; i < n; ++i) {
            const std::vector<std::uint8_t> d = o >= kOriginals ? flipped(shared, 0, 2 * (o - kOriginals + 1)) : randomDescriptor();
            descriptors.insert(descriptors.end(), d.begin(), d.end());
        }
        starts.push_back(static_cast<std::uint32_t>(descriptors.size() / kFeatureBytes));
    }
    catalog::FeatureIndex index;
    index.Build(descriptors, starts);
    ASSERT_EQ(index.Size(), descriptors.size() / kFeatureBytes);

    // Turns an original and a position into a byte offset and copies the descriptor out. i must be
    // below the number that the original has; for original 700 there is no valid one.
    const auto descriptorOf = [&](int original, int i) {
        const auto at = descriptors.begin() + static_cast<std::ptrdiff_t>((starts[static_cast<size_t>(original)] + i) * kFeatureBytes);
        return std::vector<std::uint8_t>(at, at + kFeatureBytes);
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> query;
        std::map<int, int> votes;
    };
    std::vector<Case> cases;
    // The first and last of the large originals, the two on either side of the empty one, and two
    // others. The position varies with the original: 1234 × 13 % 60 = 22. A vote for a neighbour
    // would betray an error of one in the starts.
    for (int original : {0, 1, 699, 701, 1234, kOriginals - 1})
        for (int bits : {0, 8, 16})
            cases.push_back({"original " + std::to_string(original) + ", " + std::to_string(bits) + " bits changed",
                flipped(descriptorOf(original, (original * 13) % kEach), 100, bits), {{original, 1}}});
    // The four candidates are 2, 4, 6 and 8 bits away. The last is nearer than the 16 changed bits
    // that still earn a vote above, so it can lose only because three others are nearer.
    cases.push_back({"three nearest of four", shared, {{kOriginals, 1}, {kOriginals + 1, 1}, {kOriginals + 2, 1}}});
    // 80 changed bits earn no vote and 16 do, so the limit lies somewhere between; the cases don't
    // fix it more closely.
    cases.push_back({"beyond the distance kept", flipped(descriptorOf(42, 0), 0, 80), {}});
    // Random descriptors differ in about half their bits, far more than the 80 already refused.
    for (int i = 0; i < 5; ++i)
        cases.push_back({"unrelated " + std::to_string(i), randomDescriptor(), {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unordered_map<int, int> fast, slow;
        index.Vote(c.query.data(), 1, &fast);
        index.VoteExhaustively(c.query.data(), 1, &slow);
        using Votes = std::map<int, int>;
        // Both searches are held against the expected votes and not just against each other, so a
        // mistake they share would show. The copies into std::map let the results be compared with
        // c.votes.
        EXPECT_EQ(Votes(slow.begin(), slow.end()), c.votes);
        EXPECT_EQ(Votes(fast.begin(), fast.end()), c.votes);
    }
}

TEST_F(CatalogTest, StoresPathsBelowTheCatalogRelativeAndListsThem)
{
    QString error;
    auto c = Catalog::Open(Catalog(), false, &error);
    ASSERT_TRUE(c);
    std::vector<catalog::CatalogEntry> entries;
    ASSERT_TRUE(c->List(&entries, &error));
    ASSERT_EQ(entries.size(), Kinds().size());
    for (const auto& e : entries) {
        // The catalog lies beside the photos folder, so stored begins with photos/, while path is
        // the full name that can be opened.
        EXPECT_TRUE(e.stored.startsWith(QLatin1String("photos/"))) << e.stored.toStdString();
        EXPECT_TRUE(QFileInfo::exists(e.path));
        QFile file(e.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << e.path.toStdString();
        EXPECT_EQ(e.sha256, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(e.size, file.size());
    }
    // A path outside the catalog's folder stays absolute. The file doesn't exist, so the form is
    // worked out from the name alone.
    EXPECT_EQ(c->StoredPath(QStringLiteral("/elsewhere/a.jpg")), QStringLiteral("/elsewhere/a.jpg"));
    EXPECT_EQ(c->JournalMode(), QStringLiteral("wal"));
}

// A folder of small originals, its own catalog, for the tests that change files.
class CatalogFiles : public ::testing::Test {
protected:
    // Runs before each test, so every test gets six untouched photos with seeds 40 to 45 and may
    // move or damage them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("pics"));
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(testimages::Photo(200, 150, 40 + i).Save(Path(QStringLiteral("pics/p%1.png").arg(i))));
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // The watermark mark.bmp, and `original` marked with it and the key.
    RasterImage Marked(const RasterImage& original) const
    {
        // Besides returning the marked picture, this writes mark.bmp, which the tests then pass as
        // --watermark. It must be called before the commands that read that file.
        EXPECT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path(QStringLiteral("mark.bmp"))));
        RasterImage mark;
        EXPECT_TRUE(mark.Load(Path(QStringLiteral("mark.bmp"))));
        // InvSSEmbed works in place, so the mark goes into a copy and the caller still has the
        // unmarked picture for comparison.
        RasterImage marked = original;
        InvSSEmbed(marked, InvSSBuildPayload(mark, "Secret-key-42"));
        return marked;
    }
    QTemporaryDir m_dir;
};

TEST_F(CatalogFiles, InterruptedAddResumes)
{
    QString error;
    // Counts progress calls during the first add, and after it holds the number of originals that
    // the add stored.
    int looked = 0;
    {
        auto c = Catalog::Open(Path(QStringLiteral("c.db")), true, &error);
        ASSERT_TRUE(c);
        catalog::AddOptions options;
        options.threads = 1;
        // The first two calls return true and the third returns false, which asks the add to stop.
        options.progress = [&looked](const catalog::AddProgress&) { return ++looked < 3; };
        const auto first = c->Add({Path(QStringLiteral("pics"))}, options);
        EXPECT_TRUE(first.cancelled);
        // A range and not exactly 3, because work under way when the stop is asked for may still
        // be stored.
        EXPECT_GE(first.added, 3);
        EXPECT_LT(first.added, 6);
        // Carries the true count out of the block, whose end closes the first catalog before the
        // second is opened. If 3 were stored, the second add must find 3 unchanged and add the
        // other 3.
        looked = first.added;
    }
    auto c = Catalog::Open(Path(QStringLiteral("c.db")), true, &error);
    ASSERT_TRUE(c);
    const auto second = c->Add({Path(QStringLiteral("pics"))}, {});
    EXPECT_FALSE(second.cancelled);
    EXPECT_EQ(second.unchanged, looked);
    EXPECT_EQ(second.added, 6 - looked);
    std::vector<catalog::CatalogEntry> entries;
    ASSERT_TRUE(c->List(&entries, &error));
    EXPECT_EQ(entries.size(), 6u);
}

TEST_F(CatalogFiles, CheckNoticesMovedAndChangedFiles)
{
    const QString db = Path(QStringLiteral("c.db"));
    ASSERT_EQ(RunCli({QStringLiteral("catalog"), QStringLiteral("add"), QStringLiteral("--catalog"), db,
                  Path(QStringLiteral("pics"))})
                  .exitCode,
        0);
    const CliResult clean = RunCli({QStringLiteral("catalog"), QStringLiteral("check"), QStringLiteral("--catalog"), db});
    EXPECT_EQ(clean.exitCode, 0) << clean.err.toStdString();
    EXPECT_TRUE(clean.out.isEmpty());

    // The file is moved out of pics but stays in the same temporary folder; check reports its old
    // path as gone and doesn't point to the new one.
    ASSERT_TRUE(QFile::rename(Path(QStringLiteral("pics/p1.png")), Path(QStringLiteral("moved.png"))));
    // Same size, other contents: only the hash tells.
    QFile changed(Path(QStringLiteral("pics/p2.png")));
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    changed.seek(changed.size() - 20);
    changed.write("xxxx");
    changed.close();
    const CliResult found = RunCli({QStringLiteral("catalog"), QStringLiteral("check"), QStringLiteral("--catalog"), db});
    EXPECT_EQ(found.exitCode, 1) << found.err.toStdString();
    const QString out = QString::fromUtf8(found.out);
    EXPECT_EQ(out, QStringLiteral("gone\t%1\nchanged\t%2\n").arg(Path(QStringLiteral("pics/p1.png")), Path(QStringLiteral("pics/p2.png"))));

    // A catalog moved with its photos still finds them.
    const CliResult removed = RunCli({QStringLiteral("catalog"), QStringLiteral("remove"), QStringLiteral("--catalog"), db, QStringLiteral("--missing")});
    // Only p1 goes: p2 has changed, but it still exists, so --missing leaves it in the catalog.
    EXPECT_EQ(removed.out, "removed 1\n");
    // The catalog and the photos move together, so paths stored relative to the catalog still lead
    // to the files.
    ASSERT_TRUE(QDir().rename(m_dir.path(), m_dir.path() + QStringLiteral("-moved")));
    const QString movedDb = m_dir.path() + QStringLiteral("-moved/c.db");
    const CliResult after = RunCli({QStringLiteral("catalog"), QStringLiteral("check"), QStringLiteral("--catalog"), movedDb});
    // Moved back before the result is looked at, whatever it is, so that QTemporaryDir finds the
    // folder under the name it will remove.
    QDir().rename(m_dir.path() + QStringLiteral("-moved"), m_dir.path());
    // p2 is reported under the new folder and the remaining photos aren't mentioned, so they were
    // found there unchanged.
    EXPECT_EQ(after.out, QStringLiteral("changed\t%1\n").arg(m_dir.path() + QStringLiteral("-moved/pics/p2.png")).toUtf8());
}

TEST_F(CatalogFiles, RefusesDamagedAndForeignFilesWithOneLine)
{
    const QString good = Path(QStringLiteral("good.db"));
    ASSERT_EQ(RunCli({QStringLiteral("catalog"), QStringLiteral("add"), QStringLiteral("--catalog"), good,
                  Path(QStringLiteral("pics"))})
                  .exitCode,
        0);
    // Folded back into the main file, so that truncating it damages it.
    ASSERT_EQ(RunCli({QStringLiteral("catalog"), QStringLiteral("list"), QStringLiteral("--catalog"), good}).exitCode, 0);
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = goodFile.readAll();

    // The file is closed, and its data written out, when f goes out of scope, so the returned path
    // can be handed straight to a command.
    const auto write = [this](const char* name, const QByteArray& data) {
        QFile f(Path(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    sqlite3* db = nullptr;
    const QString foreign = Path(QStringLiteral("foreign.db"));
    // A sound SQLite database, so only what sets a catalog apart from other databases can lead to
    // its refusal.
    ASSERT_EQ(sqlite3_open(foreign.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const QString newer = Path(QStringLiteral("newer.db"));
    QFile::copy(good, newer);
    ASSERT_EQ(sqlite3_open(newer.toUtf8().constData(), &db), SQLITE_OK);
    // The contents are those of the good catalog, so the version number alone has to bring the
    // refusal.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QByteArray scribbled = bytes;
    // The first 4096 bytes stay whole, and with them SQLite's header at the start, so the file
    // still passes as a catalog and must be reported as damaged rather than foreign. From there
    // every 97th byte is changed; XOR with a value other than zero always alters it.
    for (qsizetype i = 4096; i < scribbled.size(); i += 97)
        scribbled[i] = static_cast<char>(scribbled[i] ^ 0x5A);

    const struct {
        QString file;
        const char* says;
    } cases[] = {
        {write("text.db", "not a database at all, just some text\n"), "not an Imprimo catalog"},
        {write("truncated.db", bytes.left(bytes.size() / 2)), "damaged"},
        {write("scribbled.db", scribbled), "damaged"},
        {foreign, "not an Imprimo catalog (another program's SQLite database)"},
        {newer, "newer Imprimo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Five files by three commands, two that read and one that writes, make 15 runs with the
        // same outcome: exit code 2 and a single line that names the cause.
        for (const char* command : {"list", "check", "add"}) {
            SCOPED_TRACE(command);
            QStringList args = {QStringLiteral("catalog"), QString::fromLatin1(command), QStringLiteral("--catalog"), c.file};
            if (std::string(command) == "add")
                args.append(Path(QStringLiteral("pics/p0.png")));
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_FALSE(r.crashed);
            EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        }
    }
}

TEST_F(CatalogFiles, IdentifyOverSeveralCatalogsAndVerifyAgreesWithExtract)
{
    // Two shards; the original is in the second.
    ASSERT_EQ(RunCli({QStringLiteral("catalog"), QStringLiteral("add"), QStringLiteral("--catalog"), Path(QStringLiteral("a.db")),
                  Path(QStringLiteral("pics/p0.png")), Path(QStringLiteral("pics/p1.png"))})
                  .exitCode,
        0);
    const RasterImage original = testimages::Photo(640, 480, 77);
    ASSERT_TRUE(original.Save(Path(QStringLiteral("original.png"))));
    ASSERT_EQ(RunCli({QStringLiteral("catalog"), QStringLiteral("add"), QStringLiteral("--catalog"), Path(QStringLiteral("b.db")),
                  Path(QStringLiteral("original.png")), Path(QStringLiteral("pics/p2.png"))})
                  .exitCode,
        0);
    const RasterImage marked = Marked(original);
    // The copies are the marked and the unmarked original, both resized from 640 × 480 to 480 ×
    // 360. identify and extract are thus compared once with the watermark embedded and once
    // without.
    ASSERT_TRUE(attacks::Resize(marked, 480, 360).Save(Path(QStringLiteral("copy.jpg")), nullptr, 90));
    ASSERT_TRUE(attacks::Resize(original, 480, 360).Save(Path(QStringLiteral("unmarked-copy.jpg")), nullptr, 90));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("IMPRIMO_KEY"), QStringLiteral("Secret-key-42"));

    for (const char* suspect : {"copy.jpg", "unmarked-copy.jpg"}) {
        SCOPED_TRACE(suspect);
        const CliResult id = RunCli({QStringLiteral("identify"), QStringLiteral("--catalog"), Path(QStringLiteral("a.db")),
                                        QStringLiteral("--catalog"), Path(QStringLiteral("b.db")), QStringLiteral("--json"),
                                        QStringLiteral("--verify"), QStringLiteral("--watermark"),
                                        Path(QStringLiteral("mark.bmp")), Path(QString::fromLatin1(suspect))},
            {}, env);
        const CliResult ex = RunCli({QStringLiteral("extract"), QStringLiteral("--align"), QStringLiteral("--json"),
                                        QStringLiteral("--original"), Path(QStringLiteral("original.png")),
                                        QStringLiteral("--watermark"), Path(QStringLiteral("mark.bmp")),
                                        Path(QString::fromLatin1(suspect))},
            {}, env);
        // Checked before the comparison, because two commands that both failed with 2 would agree
        // as well.
        ASSERT_NE(id.exitCode, 2) << id.err.toStdString();
        EXPECT_EQ(id.exitCode, ex.exitCode);
        const QJsonObject result = QJsonDocument::fromJson(id.out).object();
        const QJsonArray candidates = result[QStringLiteral("candidates")].toArray();
        ASSERT_FALSE(candidates.isEmpty()) << id.out.toStdString();
        const QJsonObject best = candidates[0].toObject();
        EXPECT_TRUE(best[QStringLiteral("match")].toBool());
        EXPECT_EQ(best[QStringLiteral("path")].toString(), Path(QStringLiteral("original.png")));
        // The original is in the catalog named second, so the result must say which of the
        // catalogs a candidate came from.
        EXPECT_EQ(best[QStringLiteral("catalog")].toString(), Path(QStringLiteral("b.db")));
        const QJsonObject verification = best[QStringLiteral("verification")].toObject();
        const QJsonObject extracted = QJsonDocument::fromJson(ex.out).object();
        // extract is given the original by name, identify has to find it first. From there on,
        // verdict and figure must be identical, not merely close.
        EXPECT_EQ(verification[QStringLiteral("verdict")], extracted[QStringLiteral("verdict")]);
        EXPECT_EQ(verification[QStringLiteral("balanced_ratio")], extracted[QStringLiteral("balanced_ratio")]);
        for (const auto& c : candidates)
            if (c.toObject() != best) {
                EXPECT_FALSE(c.toObject()[QStringLiteral("match")].toBool());
            }
    }
    // The first catalog doesn't hold the original, and without a match identify ends with 1 and
    // not with the error code 2.
    EXPECT_EQ(RunCli({QStringLiteral("identify"), QStringLiteral("--catalog"), Path(QStringLiteral("a.db")),
                  Path(QStringLiteral("copy.jpg"))})
                  .exitCode,
        1);
}

// identify --verify --report DIR: one report per verified match, never two
// of one name, never over an input or a file that is no report.
TEST_F(CatalogFiles, IdentifyReportsEveryVerifiedMatch)
{
    // The original twice (PNG and JPEG): a copy matches both.
    const RasterImage original = testimages::Photo(480, 360, 78);
    ASSERT_TRUE(original.Save(Path(QStringLiteral("pics/original.png"))));
    ASSERT_TRUE(original.Save(Path(QStringLiteral("pics/original-again.jpg")), nullptr, 95));
    ASSERT_EQ(RunCli({QStringLiteral("catalog"), QStringLiteral("add"), QStringLiteral("--catalog"), Path(QStringLiteral("c.db")),
                  Path(QStringLiteral("pics"))})
                  .exitCode,
        0);
    const RasterImage marked = Marked(original);
    // Two suspects of one name from two folders; a third whose report name
    // is taken by the key file, a fourth's by a file of the user's.
    QDir(m_dir.path()).mkpath(QStringLiteral("a"));
    QDir(m_dir.path()).mkpath(QStringLiteral("b"));
    QDir(m_dir.path()).mkpath(QStringLiteral("reports"));
    ASSERT_TRUE(attacks::Resize(marked, 360, 270).Save(Path(QStringLiteral("a/copy.jpg")), nullptr, 90));
    // Mirrored and made from the unmarked original: it matches both originals, but its reports are
    // those of a picture without the watermark.
    ASSERT_TRUE(attacks::MirrorHorizontally(original).Save(Path(QStringLiteral("b/copy.png"))));
    ASSERT_TRUE(attacks::Resize(marked, 400, 300).Save(Path(QStringLiteral("keyed.jpg")), nullptr, 90));
    ASSERT_TRUE(attacks::Resize(marked, 420, 315).Save(Path(QStringLiteral("notes.jpg")), nullptr, 90));
    const auto write = [this](const QString& name, const QByteArray& bytes) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // This file is both the key file passed to identify and the name that keyed.jpg's first report
    // would take, so writing that report would destroy an input of the run.
    write(QStringLiteral("reports/keyed-report.pdf"), "Secret-key-42\n");
    write(QStringLiteral("reports/notes-report.pdf"), "my notes\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Fixes the date that goes into the reports; with the clock's time, the comparison of bytes at
    // the end couldn't hold.
    env.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QStringLiteral("1700000000"));
    // Runs identify with the arguments common to the calls. The key comes from --key-file, and the
    // options in more are put before the suspects.
    const auto identify = [&](const QStringList& suspects, const QStringList& more = {}) {
        return RunCli(QStringList{QStringLiteral("identify"), QStringLiteral("--catalog"), Path(QStringLiteral("c.db")),
                          QStringLiteral("--json"), QStringLiteral("--verify"), QStringLiteral("--watermark"),
                          Path(QStringLiteral("mark.bmp")), QStringLiteral("--key-file"),
                          Path(QStringLiteral("reports/keyed-report.pdf"))}
                + more + suspects,
            {}, env);
    };
    const QString reports = Path(QStringLiteral("reports"));

    // Refused before any work: no --verify, not a folder.
    const CliResult noVerify = RunCli({QStringLiteral("identify"), QStringLiteral("--catalog"), Path(QStringLiteral("c.db")),
        QStringLiteral("--report"), reports, Path(QStringLiteral("a/copy.jpg"))});
    EXPECT_EQ(noVerify.exitCode, 2);
    EXPECT_TRUE(noVerify.err.contains("--report is used with --verify only")) << noVerify.err.toStdString();
    // mark.bmp exists but is a file. The empty output below shows that the refusal comes before
    // the first suspect is reported.
    const CliResult notFolder = identify({Path(QStringLiteral("a/copy.jpg"))}, {QStringLiteral("--report"), Path(QStringLiteral("mark.bmp"))});
    EXPECT_EQ(notFolder.exitCode, 2);
    EXPECT_EQ(notFolder.err.count('\n'), 1) << notFolder.err.toStdString();
    EXPECT_TRUE(notFolder.out.isEmpty());

    const CliResult run = identify({Path(QStringLiteral("a/copy.jpg")), Path(QStringLiteral("b/copy.png")),
                                       Path(QStringLiteral("keyed.jpg")), Path(QStringLiteral("notes.jpg"))},
        {QStringLiteral("--report"), reports});
    // Two refused reports make the whole run end with 2, yet the other reports are written and the
    // results printed, as the checks below require.
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    // The two refusals, one line each, and nothing written over.
    EXPECT_EQ(run.err.count('\n'), 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("keyed-report.pdf: the output is the same file as the input")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("notes-report.pdf: exists and is not a PDF report")) << run.err.toStdString();
    QFile key(Path(QStringLiteral("reports/keyed-report.pdf")));
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), "Secret-key-42\n");
    QFile notes(Path(QStringLiteral("reports/notes-report.pdf")));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "my notes\n");

    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    // One line for each suspect, also for the two whose first report was refused.
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    // Each suspect's matches in rank order: copy's first two names, the other
    // copy's the next two; the third and fourth suspects' second matches get
    // the second names of their own.
    const std::vector<std::vector<QString>> expected = {
        {QStringLiteral("copy-report.pdf"), QStringLiteral("copy-report-2.pdf")},
        {QStringLiteral("copy-report-3.pdf"), QStringLiteral("copy-report-4.pdf")},
        {QString(), QStringLiteral("keyed-report-2.pdf")},
        {QString(), QStringLiteral("notes-report-2.pdf")},
    };
    // pdftotext may not be installed. Then the names and the PDF header are still checked, and the
    // checks of the text are passed over.
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject result = QJsonDocument::fromJson(lines[i]).object();
        SCOPED_TRACE(result[QStringLiteral("suspect")].toString().toStdString());
        const QJsonArray candidates = result[QStringLiteral("candidates")].toArray();
        std::vector<QJsonObject> matches;
        for (const auto& c : candidates)
            if (c.toObject()[QStringLiteral("match")].toBool())
                matches.push_back(c.toObject());
        ASSERT_EQ(matches.size(), 2u) << lines[i].toStdString();
        for (std::size_t m = 0; m < matches.size(); ++m) {
            const QJsonObject v = matches[m][QStringLiteral("verification")].toObject();
            const QString want = expected[i][m];
            // A refused report must leave the field null or absent, for both of which toString()
            // gives an empty string.
            EXPECT_EQ(v[QStringLiteral("report")].toString(), want.isEmpty() ? QString() : reports + QLatin1Char('/') + want);
            if (want.isEmpty())
                continue;
            QFile pdf(reports + QLatin1Char('/') + want);
            ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << want.toStdString();
            ASSERT_TRUE(pdf.read(8).startsWith("%PDF-1.4"));
            if (pdftotext.isEmpty())
                continue;
            QProcess process;
            process.start(pdftotext, {pdf.fileName(), QStringLiteral("-")});
            ASSERT_TRUE(process.waitForFinished(60000));
            // Runs of spaces and line breaks become single spaces, so a phrase that is wrapped in
            // the PDF can still be found.
            const QByteArray text = process.readAllStandardOutput().simplified();
            const bool found = v[QStringLiteral("code")].toInt() != 0;
            EXPECT_TRUE(text.contains(found ? "Owner Authenticated" : "Image does not contain the watermark")) << want.toStdString();
            EXPECT_TRUE(text.contains(matches[m][QStringLiteral("sha256")].toString().toLatin1())) << want.toStdString();
            // The verification's own figures, in the report's words.
            const int tries = v[QStringLiteral("tries")].toInt();
            // Each scoring counts once for each of the two originals: 3 tries read as "3 scorings"
            // and 6 chances, a single one as "1 scoring" and 2 chances.
            EXPECT_TRUE(text.contains(QStringLiteral("%1 scoring%2 of the mark × 2 originals verified for this suspect = %3 chances")
                                          .arg(tries).arg(tries == 1 ? "" : "s").arg(2 * tries).toUtf8()))
                << want.toStdString() << "\n" << text.toStdString();
            const QJsonObject registration = v[QStringLiteral("registration")].toObject();
            // Rounded to four decimals as in the report, so 0.5 is looked for as 0.5000.
            EXPECT_TRUE(text.contains(QStringLiteral("%1; correlation with the original %2")
                                          .arg(registration[QStringLiteral("method")].toString())
                                          .arg(registration[QStringLiteral("correlation")].toDouble(), 0, 'f', 4)
                                          .toUtf8()))
                << want.toStdString() << "\n" << text.toStdString();
            EXPECT_TRUE(text.contains(v[QStringLiteral("grid")].toString() == QLatin1String("suspect")
                    ? "the original resized onto the suspect's grid"
                    : "the original's own pixels"))
                << want.toStdString();
            // m counts from 0 and the report from 1, so the best match reads "match 1 of 2".
            EXPECT_TRUE(text.contains(QStringLiteral("match %1 of 2 verified for this suspect").arg(m + 1).toUtf8()))
                << want.toStdString();
        }
    }
    // The same inputs and SOURCE_DATE_EPOCH, the same bytes.
    QFile first(reports + QStringLiteral("/copy-report.pdf"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray before = first.readAll();
    // Closed and opened again, so that the second read starts at the beginning and sees the file
    // as it is after the second run.
    first.close();
    // Exit code 0 here: copy-report.pdf is already there, but as a PDF report it may be written
    // again, unlike the notes that were refused above.
    ASSERT_EQ(identify({Path(QStringLiteral("a/copy.jpg"))}, {QStringLiteral("--report"), reports}).exitCode, 0);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), before);
}


}  // namespace
