/*
 * Checks the report from its parts up to the finished PDF: first the ratios, agreement map,
 * digests and dates, then the whole file. The Report fixture holds an unmarked photo, a marked
 * copy and filled-in inputs; a test sets the suspect, gets a Verification from Verify or fills one
 * in by hand, and hands it to RenderReport. Drawing text needs the application that the global
 * environment creates before the first test. The PDF is searched as bytes or read back with
 * external tools; without them the checks that need them are skipped.
 */
#include "embedding.h"
#include "filedigest.h"
#include "metadata.h"
#include "pdfdate.h"
#include "report.h"
#include "reportfigures.h"
#include "testimages.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

using namespace imprimo;

namespace {

// The report draws text: fonts need a GUI application.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Must be set before the application is constructed, since that is when Qt picks its
        // platform plugin; offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    // Destroys the application once the last test has run, rather than among the static objects at
    // exit.
    void TearDown() override { m_app.reset(); }

private:
    // QGuiApplication takes argc by reference and goes on using argv, so both must outlive it.
    // Members are destroyed in reverse order, which is why m_app is declared last.
    int m_argc = 1;
    // Eleven characters and the closing NUL; an array, because argv needs writable text.
    char m_name[12] = "report_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

// Registered during static initialisation, and so before the tests are started. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const g_gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// 64 ones then 64 zeros: easy to reason about.
std::string HalfPayload()
{
    // The long runs serve a second purpose: sixteen equal digits in a row in the report's text
    // would show that the payload had leaked into it.
    return std::string(64, '1') + std::string(64, '0');
}

// The text poppler reads from a PDF, or a null array when pdftotext is absent.
QByteArray PdfText(const QByteArray& pdf)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return {};
    QProcess process;
    // The first dash makes pdftotext read the PDF from standard input, the second makes it write
    // to standard output, so no file is needed.
    process.start(tool, {QStringLiteral("-layout"), QStringLiteral("-"), QStringLiteral("-")});
    process.waitForStarted();
    process.write(pdf);
    // Signals the end of the input; without it the tool would go on waiting for more of the PDF
    // until the timeout.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    QByteArray text = process.readAllStandardOutput();
    // Null is kept for a missing tool. A tool that printed nothing gives an empty array that is
    // not null, so the caller's checks fail instead of being skipped.
    return text.isNull() ? QByteArray("") : text;
}

}  // namespace

TEST(ReportFigures, SegmentRatiosAndTheirBest)
{
    const std::string payload = "1100";
    // Segments: all agree; only the ones agree; the zeros agree and one "2";
    // a shorter tail that is no segment.
    const std::string extracted = "1100" "1122" "2200" "11";
    const std::vector<double> ratios = SegmentBalancedRatios(extracted, payload);
    // Full agreement on one kind of digit and none on the other gives 0.5. The two digits left
    // over at the end add no fourth ratio.
    ASSERT_EQ(ratios, (std::vector<double>{1.0, 0.5, 0.5}));
    // The best is what the verdict reports.
    EXPECT_EQ(*std::max_element(ratios.begin(), ratios.end()),
        InvSSBalancedTest(extracted, payload).balancedRatio);
    // A payload without zeros has no balanced ratio, so the list is empty rather than holding a
    // division by zero.
    EXPECT_TRUE(SegmentBalancedRatios(extracted, "1111").empty());
    EXPECT_TRUE(SegmentBalancedRatios("", payload).empty());
}

// Turns the needed ratio back into a whole score and tries it on both sides of the limit: that
// score must pass and the score one lower must not.
TEST(ReportFigures, RatioNeededIsTheLeastThatPasses)
{
    const struct {
        int ones, zeros;
        double multiplier;
    } cases[] = {{64, 64, 1.0}, {64, 64, 1000.0}, {90, 38, 12.0}, {1, 127, 1.0}};
    for (const auto& c : cases) {
        const double needed = BalancedRatioNeeded(c.ones, c.zeros, c.multiplier);
        // The highest balanced score: a matching one weighs as much as there are zeros, and a
        // matching zero as much as there are ones. For 90 ones and 38 zeros that is 2 * 90 * 38 =
        // 6840.
        const long long most = 2LL * c.ones * c.zeros;
        if (needed > 1.0) {
            // Even a perfect segment is not proof enough.
            EXPECT_GT(c.multiplier * BalancedTailProbability(c.ones, c.zeros, most), kMaxFalseAlarm);
            // There is no passing score to look for when even the highest one fails.
            continue;
        }
        // The ratio is a whole score divided by the highest one; rounding removes the
        // floating-point error that a plain cast could turn into a score one too low.
        const auto score = static_cast<long long>(std::llround(needed * static_cast<double>(most)));
        EXPECT_LE(c.multiplier * BalancedTailProbability(c.ones, c.zeros, score), kMaxFalseAlarm) << c.ones;
        EXPECT_GT(c.multiplier * BalancedTailProbability(c.ones, c.zeros, score - 1), kMaxFalseAlarm) << c.ones;
        EXPECT_GT(needed, 0.5) << c.ones;
    }
    // More tries need more agreement.
    EXPECT_LT(BalancedRatioNeeded(64, 64, 1.0), BalancedRatioNeeded(64, 64, 1e6));
    // With no zeros the highest score is 0, and the answer lies above 1, a ratio that no segment
    // can reach.
    EXPECT_GT(BalancedRatioNeeded(128, 0, 1.0), 1.0);
}

TEST(ReportFigures, AgreementMapGroupsBlocks)
{
    // 4 x 2 blocks: the left half agrees, the right half does not.
    const std::string extracted = "1022" "0122";
    // A 2 marks a block that does not agree; 0 and 1 both count as agreement. The arguments are
    // the string, the grid's width and height in blocks, and the most cells a side.
    QImage map = AgreementMap(extracted, 4, 2, 4);
    ASSERT_EQ(map.size(), QSize(4, 2));
    EXPECT_EQ(qGray(map.pixel(0, 0)), 255);
    EXPECT_EQ(qGray(map.pixel(1, 1)), 255);
    EXPECT_EQ(qGray(map.pixel(2, 0)), 0);
    // Two cells a side at most: 2 x 2 blocks a cell, the last row of cells cut.
    map = AgreementMap(extracted, 4, 2, 2);
    // Four blocks across in at most two cells makes cells of 2 x 2 blocks, so two rows of blocks
    // fill a single row of cells. The left cell collects 1, 0, 0, 1 and is white.
    ASSERT_EQ(map.size(), QSize(2, 1));
    EXPECT_EQ(qGray(map.pixel(0, 0)), 255);
    EXPECT_EQ(qGray(map.pixel(1, 0)), 0);
    map = AgreementMap("1222", 2, 2, 1);
    ASSERT_EQ(map.size(), QSize(1, 1));
    // One block of four agrees: 255 / 4 = 63.75, which rounds to 64.
    EXPECT_EQ(qGray(map.pixel(0, 0)), 64);  // a quarter, rounded
    // A string that does not fill the grid has no map.
    EXPECT_TRUE(AgreementMap(extracted, 3, 2, 4).isNull());
    // The empty string does match a grid of 0 x 0 blocks in length, yet there is still nothing to
    // draw.
    EXPECT_TRUE(AgreementMap("", 0, 0, 4).isNull());
}

// The digest of a file as read in chunks, and of bytes in memory: a known
// value, a file of several chunks against another implementation, no file.
TEST(ReportDigest, Sha256OfFilesAndBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Left uninitialised because the loop below writes every byte; the pattern depends on the
    // index alone, so each run digests the same content.
    QByteArray large(200000, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7919) >> 3);
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray sha256;
    } cases[] = {
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"several chunks", large, QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        // Closing flushes what QFile still buffers; otherwise DigestFile could read a file that is
        // too short.
        file.close();
        FileDigest digest;
        QString error;
        ASSERT_TRUE(DigestFile(path, &digest, &error)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(digest.sha256, c.sha256) << c.name;
        EXPECT_EQ(digest.size, c.bytes.size()) << c.name;
        // The digest carries the bare file name, without the folder it was read from.
        EXPECT_EQ(digest.name, QString::fromLatin1(c.name) + QStringLiteral(".bin"));
        // Sha256 returns the raw bytes, whereas FileDigest holds them as hexadecimal text, hence
        // toHex on this side only.
        EXPECT_EQ(Sha256(c.bytes).toHex(), c.sha256) << c.name;
    }
    FileDigest digest;
    QString error;
    // A file that cannot be opened gives false and a message.
    EXPECT_FALSE(DigestFile(dir.filePath(QStringLiteral("missing.bin")), &digest, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ReportDate, SourceDateEpoch)
{
    // The variable belongs to the whole process, so its value is kept and put back at the end for
    // the tests that follow.
    const QByteArray saved = qgetenv("SOURCE_DATE_EPOCH");
    // Whole seconds from 0 to 253402300799 are accepted, the last second of the year 9999. One
    // second more would need a five-digit year; signs, fractions and trailing letters are refused
    // as well.
    const struct {
        const char* value;
        bool ok;
        qint64 seconds;
    } cases[] = {
        {"1700000000", true, 1700000000}, {"0", true, 0}, {"253402300799", true, 253402300799},
        {"253402300800", false, 0}, {"-1", false, 0}, {"12x", false, 0}, {"1.5", false, 0},
    };
    for (const auto& c : cases) {
        qputenv("SOURCE_DATE_EPOCH", c.value);
        QDateTime time;
        EXPECT_EQ(ReportTime(&time), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(time.toSecsSinceEpoch(), c.seconds) << c.value;
            // The time must be in UTC, or the printed date would depend on the time zone of the
            // machine.
            EXPECT_EQ(time.offsetFromUtc(), 0) << c.value;
        }
    }
    qunsetenv("SOURCE_DATE_EPOCH");
    QDateTime now;
    ASSERT_TRUE(ReportTime(&now));
    // With the variable unset the clock is used; five seconds leave room for a slow run.
    EXPECT_LE(std::abs(now.secsTo(QDateTime::currentDateTimeUtc())), 5);
    // Null means that the variable was not set before, and then it stays unset.
    if (!saved.isNull())
        qputenv("SOURCE_DATE_EPOCH", saved);
}

// The new date takes exactly as many bytes as the old one, because a PDF's cross-reference table
// stores byte offsets that a longer or shorter date would shift. The zone keeps its form too: Z
// stays Z, and +01'00' becomes +00'00'.
TEST(ReportDate, CreationDateReplacedInPlace)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());  // 2023-11-14 22:13:20
    const struct {
        QByteArray pdf;
        bool ok;
        QByteArray expected;
    } cases[] = {
        {"<< /CreationDate (D:20261215134406Z)\n>> 12", true, "<< /CreationDate (D:20231114221320Z)\n>> 12"},
        {"<< /CreationDate (D:20261215144406+01'00')\n>>", true, "<< /CreationDate (D:20231114221320+00'00')\n>>"},
        {"<< /CreationDate (D:2026)\n>>", false, "<< /CreationDate (D:2026)\n>>"},
        {"<< /Title (x)\n>>", false, "<< /Title (x)\n>>"},
    };
    for (const auto& c : cases) {
        QByteArray pdf = c.pdf;
        EXPECT_EQ(SetPdfCreationDate(&pdf, time), c.ok) << c.pdf.constData();
        // For the refused rows the expected text equals the input: a date too short to overwrite,
        // or none at all, leaves the PDF untouched.
        EXPECT_EQ(pdf, c.expected);
    }
}

// GoogleTest builds a new fixture for every test, so a test may change the inputs freely. They
// hold pointers to pictures, and whatever a test points them at must live until its last
// RenderReport call.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_original = testimages::Photo(256, 192, 3);
        // Copied before embedding, so that m_original stays unmarked and can serve both as the
        // reference and as a suspect without the mark.
        m_marked = m_original;
        InvSSEmbed(m_marked, m_payload);
        m_inputs.original = &m_original;
        m_inputs.program = QStringLiteral("report_test");
        // A fixed time in place of the clock; the tests of dates and of equal bytes rest on it.
        m_inputs.time = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
        const QString folder = QStringLiteral("/srv/case");
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(1690000000, QTimeZone::utc());
        // No such file exists. The digest is a two-character pattern repeated to 64 characters,
        // the length of a SHA-256 in hexadecimal, and differs per file so that the text test can
        // tell the three apart.
        m_inputs.originalFile = {QStringLiteral("original.png"), 1234567, QByteArray("a1").repeated(32), folder,
            modified};
        m_inputs.suspectFile = {QStringLiteral("suspect.jpg"), 4321, QByteArray("b2").repeated(32), folder, modified};
        m_inputs.watermarkFile = {QStringLiteral("mark.bmp"), 99, QByteArray("c3").repeated(32), folder, modified};
        m_inputs.options = {{QStringLiteral("Threshold"), QStringLiteral("80 %")}};
    }

    std::string m_payload = HalfPayload();
    RasterImage m_original, m_marked;
    ReportInputs m_inputs;
};

// Rendering twice from the same inputs must give identical bytes, so neither the clock nor chance
// may enter the file. A change of the report's time must still show.
TEST_F(Report, SameInputsSameBytes)
{
    m_inputs.suspect = &m_marked;
    const Verification v = Verify(m_marked, m_original, m_payload);
    const QByteArray first = RenderReport(v, m_payload, m_inputs);
    ASSERT_TRUE(first.startsWith("%PDF-1.4")) << first.left(16).constData();
    EXPECT_TRUE(first.contains("/CreationDate (D:20231114221320"));
    EXPECT_EQ(RenderReport(v, m_payload, m_inputs), first);
    // Another time, another date.
    m_inputs.time = m_inputs.time.addSecs(3600);
    const QByteArray later = RenderReport(v, m_payload, m_inputs);
    // An hour later than the first report: 22:13:20 becomes 23:13:20.
    EXPECT_TRUE(later.contains("/CreationDate (D:20231114231320"));
}

TEST_F(Report, TextHoldsTheEvidenceAndNoPayload)
{
    // The same size as the original but another seed, so it is the content and not the dimensions
    // that sets it apart.
    const RasterImage unrelated = testimages::Photo(256, 192, 9);
    const struct {
        const char* name;
        const RasterImage* suspect;
        const char* verdict;
        const char* finding;
    } cases[] = {
        {"marked", &m_marked, "Image contains the concerned watermark : Owner Authenticated",
            "The mark made with this watermark and key was found in this picture."},
        {"a copy without the mark", &m_original, "Image does not contain the watermark",
            "This picture is a copy of the original, but the mark made with this watermark and key was not found in "
            "it."},
        {"unrelated", &unrelated, "Image does not contain the watermark",
            "This picture does not resemble the original closely enough to be a copy of it"},
    };
    for (const auto& c : cases) {
        m_inputs.suspect = c.suspect;
        const Verification v = Verify(*c.suspect, m_original, m_payload);
        const QByteArray text = PdfText(RenderReport(v, m_payload, m_inputs));
        // The skip leaves the whole test, not just this row, so the remaining cases are not tried
        // either.
        if (text.isNull())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        EXPECT_TRUE(text.contains(c.verdict)) << c.name << ":\n" << text.constData();
        // Collapsing white space joins sentences that the page layout wrapped. The verdict above
        // is searched in the raw text and so has to stand on one line.
        EXPECT_TRUE(text.simplified().contains(c.finding)) << c.name << ":\n" << text.constData();
        // Blocks are shown as found only when the mark was.
        EXPECT_EQ(text.contains("Green: blocks"), v.code != SS_NOT_FOUND) << c.name;
        // Formatted by the function named here from the verification's own figure, so the test
        // does not repeat the wording.
        EXPECT_TRUE(text.contains(QByteArray::fromStdString(DescribeFalseAlarm(v.balanced.falseAlarm)))) << c.name;
        for (const FileDigest* file : {&m_inputs.originalFile, &m_inputs.suspectFile, &m_inputs.watermarkFile}) {
            EXPECT_TRUE(text.contains(file->sha256)) << c.name << ": " << file->sha256.constData();
            EXPECT_TRUE(text.contains(file->name.toUtf8())) << c.name;
        }
        EXPECT_TRUE(text.contains("1,234,567 bytes")) << c.name;
        EXPECT_TRUE(text.contains("2023-11-14 22:13:20")) << c.name;
        EXPECT_TRUE(text.contains("256 × 192 pixels")) << c.name;
        EXPECT_TRUE(text.contains("64 ones and 64 zeros")) << c.name;
        EXPECT_TRUE(text.contains("Threshold")) << c.name;
        // Not the payload, nor any long run of its digits.
        EXPECT_FALSE(text.contains(QByteArray(16, '1'))) << c.name;
        // The invented digests alternate letters and digits, so a run of sixteen equal digits
        // cannot come from them.
        EXPECT_FALSE(text.contains(QByteArray(16, '0'))) << c.name;
    }
}

TEST_F(Report, AlignedSuspectAndItsTransform)
{
    // The suspect is the marked picture flipped left to right. The align callback flips it once
    // more, which restores the marked pixels in their places.
    RasterImage copy = RasterImage::FromQImage(
        m_marked.ToQImage().convertToFormat(QImage::Format_RGB32).mirrored(true, false), 24);
    VerifyOptions options;
    // A stand-in for the registration: it knows the copy is mirrored.
    options.align = [](const RasterImage& suspect, const RasterImage&, RasterImage* aligned,
                        AlignmentResult* result, const AlignOptions&) {
        *aligned = RasterImage::FromQImage(
            suspect.ToQImage().convertToFormat(QImage::Format_RGB32).mirrored(true, false), 24);
        // The report describes the registration from these fields; the method name and the
        // correlation are looked for in the text below, the latter with four decimals.
        result->mirrored = true;
        result->method = "stand-in";
        result->correlation = 0.99;
        result->scale = 1.0;
        result->gain = 1.0;
        result->coveredShare = 1.0;
        return true;
    };
    // Asks for the registered picture to be kept in the result, as the assertion on alignedImage
    // requires.
    options.keepAligned = true;
    const Verification v = Verify(copy, m_original, m_payload, options);
    ASSERT_TRUE(v.aligned);
    ASSERT_TRUE(v.alignedImage);
    // Without a found mark the text checks below would be reading a different kind of report.
    ASSERT_NE(v.code, SS_NOT_FOUND);
    m_inputs.suspect = &copy;
    const QByteArray text = PdfText(RenderReport(v, m_payload, m_inputs));
    if (text.isNull())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QByteArray flat = text.simplified();
    EXPECT_TRUE(flat.contains("Suspect as registered 256 × 192 pixels")) << text.constData();
    EXPECT_TRUE(flat.contains("registered onto the original by stand-in, correlation 0.9900")) << text.constData();
    EXPECT_TRUE(flat.contains(", mirrored")) << text.constData();
    EXPECT_FALSE(flat.contains("none: compared as it is")) << text.constData();
}

// The map is of the blocks compared: the original's, or the suspect's own
// grid when the mark was looked for there; a string that fits neither has no map.
TEST_F(Report, MapFollowsTheGridCompared)
{
    // At 8 pixels a block this picture has 16 x 12 blocks, against 32 x 24 for the 256 x 192
    // original, so the length of the extracted string tells the two grids apart.
    const RasterImage small = testimages::Photo(128, 96, 5);
    m_inputs.suspect = &small;
    const struct {
        const char* name;
        std::size_t blocks;
        bool map;
    } cases[] = {{"original's grid", 32 * 24, true}, {"suspect's grid", 16 * 12, true}, {"neither", 100, false}};
    for (const auto& c : cases) {
        // Filled in by hand without running Verify: only the number of digits matters here, 768 or
        // 192 for a grid that fits and 100 for one that does not.
        Verification v;
        v.report.extracted = std::string(c.blocks, '2');
        const QByteArray text = PdfText(RenderReport(v, m_payload, m_inputs));
        if (text.isNull())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        // The sentence stands where the map would be, so its absence shows that a map was drawn.
        EXPECT_EQ(!text.contains("No blocks were compared"), c.map) << c.name;
    }
}

// What the verdict's probability counts and how the suspect reached the
// blocks compared, in words and in numbers; the chart's needed ratio counts
// the same chances.
TEST_F(Report, TriesRegistrationAndGrid)
{
    // Starts from one real verification and edits copies of it, since the report only prints what
    // it is given. That reaches combinations which would be hard to provoke with pictures.
    m_inputs.suspect = &m_marked;
    const Verification asIs = Verify(m_marked, m_original, m_payload);
    // A suspect of the original's size that was not registered is scored once; the first row's
    // count of 1 x 2 tests = 2 chances builds on it.
    ASSERT_EQ(asIs.tries, 1);
    Verification counted = asIs;
    counted.tries = 3;
    counted.singleTryFalseAlarm = 2.5e-9;
    counted.registration = "whole image";
    counted.registrationCorrelation = 0.87654;
    counted.grid = VerifyGrid::Suspect;
    // Not derived from asIs: default values stand for a suspect on which the mark was never
    // scored, and only the failed registration is filled in.
    Verification unregistered;
    unregistered.registration = "no transform found";
    unregistered.registrationCorrelation = 0.25;
    // The multiplier is the number of segments times 3 scorings, the tests per scoring and the
    // originals verified. It must match the chances named in the text, or the chart's threshold
    // and the stated probability would disagree.
    const auto needed = [&](int originals) {
        return QByteArray::number(
            BalancedRatioNeeded(64, 64, static_cast<double>(asIs.balanced.segments) * 3 * kVerdictTests * originals), 'f', 4);
    };
    // Set before the copy below is made, so that both results count as registered.
    counted.aligned = true;
    // Found by the pooled test alone, on an export's grid.
    Verification pooled = counted;
    pooled.tries = 4;
    pooled.grid = VerifyGrid::Resized;
    pooled.gridLongSide = 256;
    // The literal check fails while the overall code reports a find. Together with a best-segment
    // probability of 0.42, this leaves the pooled test as the only ground for the verdict.
    pooled.literalCode = SS_NOT_FOUND;
    pooled.code = SS_FOUND_BY_MATCH;
    pooled.foundBy = FoundBy::PooledTest;
    pooled.balanced.falseAlarm = 0.42;
    pooled.pooled.positions = 128;
    // 768 blocks over 128 payload positions, which is six blocks for each position.
    pooled.pooled.blocks = 768;
    pooled.pooled.statistic = 0.0815;
    pooled.pooled.falseAlarm = 3.2e-9;
    // Each row lists the phrases that must appear and those that belong to another outcome and
    // must not, so a report that printed every explanation at once would fail.
    const struct {
        const char* name;
        const Verification* v;
        int originals;
        std::vector<QByteArray> holds;
        std::vector<QByteArray> lacks;
    } cases[] = {
        {"as it is", &asIs, 1,
            {"1 scoring of the mark × 2 tests (the best segment and the pooled test) = 2 chances of a false alarm, "
                "counted in the probability above",
                "has the size of the original and was compared with it pixel for pixel",
                "32 × 24 blocks of 8 × 8 pixels of the original's grid (256 × 192 pixels)"},
            {"originals verified", "could not be laid", "pattern is present", "was resized to a long side"}},
        {"registered, three tries, two originals", &counted, 2,
            {"3 scorings of the mark × 2 tests (the best segment and the pooled test) × 2 originals verified for "
                "this suspect = 12 chances",
                "alone: " + QByteArray::fromStdString(DescribeFalseAlarm(2.5e-9)) + " (2.5e-09)",
                "by whole image, correlation 0.8765", "32 × 24 blocks of 8 × 8 pixels of the suspect's grid",
                "a segment needs " + needed(2)},
            {"the original's grid", "pixel for pixel"}},
        {"found by the pooled test on an export's grid", &pooled, 1,
            {"The mark's pattern is present in the copy's blocks as a whole; the chance that a picture without it "
             "shows this pattern: " + QByteArray::fromStdString(DescribeFalseAlarm(3.2e-9)) + " (false-alarm "
             "probability 3.2e-09).",
                "the best single copy of the mark", "No single copy of the mark reads well enough alone",
                "Found by the pooled test", "statistic 0.0815 over 768 blocks at 128 payload positions",
                "so the original was resized to a long side of 256 pixels",
                "blocks of 8 × 8 pixels of the original resized to a long side of 256 pixels"},
            {"the original's grid", "Found by the best segment"}},
        {"not registered", &unregistered, 1,
            {"None: the mark was not scored",
                "could not be laid onto the original: no transform found (best correlation 0.2500)"},
            {"blocks of 8 × 8 pixels of", "scoring of the mark"}},
    };
    for (const auto& c : cases) {
        // The number of originals multiplies the chances: 3 scorings x 2 tests x 2 originals = 12
        // in the second row.
        m_inputs.originals = c.originals;
        const QByteArray raw = PdfText(RenderReport(*c.v, m_payload, m_inputs));
        if (raw.isNull())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        // Wrapped rows read as one line.
        const QByteArray text = raw.simplified();
        for (const QByteArray& part : c.holds)
            EXPECT_TRUE(text.contains(part)) << c.name << ": " << part.constData() << "\n" << raw.constData();
        for (const QByteArray& part : c.lacks)
            EXPECT_FALSE(text.contains(part)) << c.name << ": " << part.constData();
    }
}

namespace {

// The defaults describe a tool that is not installed. An exit code of -1 with found set means that
// the PDF could not be written or that the tool did not end normally.
struct ToolRun {
    bool found = false;
    int exitCode = -1;
    QByteArray out;
};

// Runs a poppler or qpdf tool on a PDF written to dir.
ToolRun RunTool(const QString& name, QStringList args, const QByteArray& pdf, const QTemporaryDir& dir)
{
    ToolRun run;
    const QString tool = QStandardPaths::findExecutable(name);
    if (tool.isEmpty())
        return run;
    // Set before the file is written, so that a failed write shows up as a bad exit code and not
    // as a missing tool, which would skip the test.
    run.found = true;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return run;
    // The tool opens the file by its path, so all the bytes have to be on disk by now.
    file.close();
    // The path comes after the options the caller passed.
    args.append(path);
    QProcess process;
    process.start(tool, args);
    process.waitForFinished(60000);
    // After a crash the exit code means nothing, so -1 takes its place.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    return run;
}

}  // namespace

// What PDF/A-1b asks that Debian's tools can check: the identification in
// the XMP, an output intent, every font embedded, nothing translucent, a
// sound file; and the same bytes for the same report.
TEST_F(Report, ArchivalAndReproducible)
{
    m_inputs.suspect = &m_marked;
    const Verification v = Verify(m_marked, m_original, m_payload);
    const QByteArray pdf = RenderReport(v, m_payload, m_inputs);
    EXPECT_TRUE(pdf.contains("pdfaid:part=\"1\"")) << "no PDF/A identification";
    EXPECT_TRUE(pdf.contains("pdfaid:conformance=\"B\""));
    EXPECT_TRUE(pdf.contains("/Type /OutputIntent") && pdf.contains("/OutputIntents"));
    // FontFile2 is the key for an embedded TrueType program. The space after /FontFile in the next
    // check keeps it from matching FontFile2 or FontFile3.
    EXPECT_TRUE(pdf.contains("/FontFile2"));
    EXPECT_FALSE(pdf.contains("/FontFile ") || pdf.contains("/FontFile3"));
    // /SMask is allowed only as /None; CA and ca only at 1.
    EXPECT_EQ(pdf.count("/SMask"), pdf.count("/SMask /None"));
    // The two keys hold the opacity of strokes and of fills; the trailing space keeps longer names
    // that begin alike out of the search.
    for (const QByteArray& key : {QByteArray("/CA "), QByteArray("/ca ")}) {
        for (qsizetype at = pdf.indexOf(key); at >= 0; at = pdf.indexOf(key, at + 1)) {
            // Takes the few bytes after the key and cuts them at the line end or at the next name:
            // "1 /ca 1" leaves "1". Text that is no number converts to 0 and fails the check.
            const QByteArray value = pdf.mid(at + key.size(), 8).split('\n').first().split('/').first().trimmed();
            EXPECT_EQ(value.toDouble(), 1.0) << key.constData() << value.constData();
        }
    }
    // The clock and chance leave no trace: the XMP dates are the report's.
    EXPECT_TRUE(pdf.contains("xmp:CreateDate=\"2023-11-14T22:13:20Z\"")) << "XMP date not the report's";
    EXPECT_TRUE(pdf.contains("xmp:ModifyDate=\"2023-11-14T22:13:20Z\""));
    // Compared before the time is changed below, while the inputs are still those of the first
    // report.
    EXPECT_EQ(RenderReport(v, m_payload, m_inputs), pdf);
    // Another report, another document ID.
    const auto id = [](const QByteArray& bytes) { return bytes.mid(bytes.lastIndexOf("/ID ["), 80); };
    m_inputs.time = m_inputs.time.addSecs(1);
    const QByteArray later = RenderReport(v, m_payload, m_inputs);
    EXPECT_NE(id(later), id(pdf));
    // Makes sure that the comparison of IDs looked at real ones: if the key were absent, the
    // lambda would return some other stretch of the file.
    EXPECT_TRUE(id(pdf).startsWith("/ID [ <")) << id(pdf).constData();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ToolRun check = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check")}, pdf, dir);
    // Ends the test here, so without qpdf the fonts are not looked at either. A missing pdffonts
    // only drops the check of the fonts.
    if (!check.found)
        GTEST_SKIP() << "qpdf is not installed";
    // qpdf gives 0 only when it has neither errors nor warnings to report.
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();
    const ToolRun fonts = RunTool(QStringLiteral("pdffonts"), {}, pdf, dir);
    if (fonts.found) {
        const QList<QByteArray> lines = fonts.out.trimmed().split('\n');
        // The first two lines are the heading and its rule, so three lines are needed to show at
        // least one font.
        ASSERT_GE(lines.size(), 3) << fonts.out.constData();
        for (qsizetype i = 2; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].contains(" yes ")) << "not embedded: " << lines[i].constData();
    }
}

// The watermark image is drawn, each of its pixels a square of whole pixels.
TEST_F(Report, WatermarkImageDrawn)
{
    // 21 and 13 have no common factor, so only a picture with exactly these proportions passes the
    // ratio check below.
    const RasterImage mark = testimages::Palette(21, 13, 1, 4);
    m_inputs.suspect = &m_marked;
    m_inputs.watermark = &mark;
    const Verification v = Verify(m_marked, m_original, m_payload);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ToolRun images = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list")}, RenderReport(v, m_payload, m_inputs), dir);
    if (!images.found)
        GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    // The photos of the report may be listed as well, so one matching row is enough.
    bool drawn = false;
    for (const QByteArray& line : images.out.split('\n')) {
        // The columns are page, number, type, width and height. The rule under the heading is a
        // single word and is passed over; the heading itself turns into width 0 and cannot match.
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() < 5)
            continue;
        const int width = columns[3].toInt(), height = columns[4].toInt();
        // Scaled by a whole factor, to at least 8 pixels a pixel.
        drawn = drawn || (width >= 21 * 8 && width % 21 == 0 && height * 21 == width * 13);
    }
    // At the smallest factor the mark is 168 x 104 pixels: 168 = 21 * 8, and 104 * 21 = 168 * 13.
    EXPECT_TRUE(drawn) << images.out.constData();
}

// Case fields, the owner and the original's own metadata are printed; names
// and fields that could mislead in print are escaped.
TEST_F(Report, CaseFieldsProvenanceAndHostileNames)
{
    auto metadata = std::make_shared<ImageMetadata>();
    // A minimal XMP packet with the three things the report should pick out: the time the picture
    // was taken, its creator and its rights.
    metadata->xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:DateTimeOriginal=\"2021-06-05T07:08:09\">"
        "<dc:creator><rdf:Seq><rdf:li>Jane Photographer</rdf:li></rdf:Seq></dc:creator>"
        "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) 2021 Jane Photographer</rdf:li></rdf:Alt></dc:rights>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    // A local copy carries the metadata. The inputs point to it, so it has to stay in scope until
    // the report is rendered.
    RasterImage original = m_original;
    original.SetMetadata(metadata);
    m_inputs.original = &original;
    m_inputs.suspect = &m_marked;
    m_inputs.caseFields = {QStringLiteral("CASE-2026-017"), QStringLiteral("E. Xaminer"),
        QStringLiteral("Studio Owner Ltd"), QStringLiteral("https://example.org/a\u202Egpj.exe"),
        QStringLiteral("2026-03-01T14:30")};
    // Three kinds of character that must not be printed as they are: U+202E, which reverses the
    // text after it so that gpj.exe would read as exe.jpg; a lone surrogate, expected in print as
    // the raw byte \xFF; and the escape character 0x1B.
    m_inputs.suspectFile.name = QStringLiteral("evil\u202Egpj.exe") + QChar(0xDCFF) + QStringLiteral("\x1B.png");
    // U+2066 opens a left-to-right isolate. It is invisible in print, so two different folders
    // could look the same.
    m_inputs.suspectFile.folder = QStringLiteral("/srv/in\u2066box");
    m_inputs.originalAddedOn = QDateTime::fromSecsSinceEpoch(1600000000, QTimeZone::utc());
    // The command to repeat the run. Its last argument contains the same special characters, but
    // is expected in the shell's $'...' form with each byte escaped, so that it still names the
    // same file when pasted.
    m_inputs.reproduce = {QStringLiteral("extract"), QStringLiteral("--original"), QStringLiteral("/srv/o.png"),
        QStringLiteral("/srv/in\u2066box/") + m_inputs.suspectFile.name};
    const Verification v = Verify(m_marked, original, m_payload);
    const QByteArray raw = PdfText(RenderReport(v, m_payload, m_inputs));
    if (raw.isNull())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QByteArray text = raw.simplified();
    for (const char* part : {"Case reference CASE-2026-017", "Examiner E. Xaminer", "Owner Studio Owner Ltd",
             "Where it was found https://example.org/a\\u{202E}gpj.exe", "When it was found 2026-03-01T14:30",
             "Taken (EXIF) 2021-06-05 07:08:09", "Added to catalog 2020-09-13 12:26:40 UTC",
             "Creator (metadata) Jane Photographer", "Rights (metadata) (c) 2021 Jane Photographer",
             "Name evil\\u{202E}gpj.exe\\xFF\\x1B.png", "Folder /srv/in\\u{2066}box",
             "$'/srv/in\\xE2\\x81\\xA6box/evil\\xE2\\x80\\xAEgpj.exe\\xFF\\x1B.png'"}) {
        EXPECT_TRUE(text.contains(part)) << part << "\n" << raw.constData();
    }
    // No direction override reaches the page.
    EXPECT_FALSE(raw.contains("\xE2\x80\xAE"));
    // The UTF-8 bytes of U+2066; the check before it covers U+202E in the same way.
    EXPECT_FALSE(raw.contains("\xE2\x81\xA6"));
}
