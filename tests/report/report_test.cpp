#include "embedding.h"
#include "filedigest.h"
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
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[12] = "report_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

const auto* const g_gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// 64 ones then 64 zeros: easy to reason about.
std::string HalfPayload()
{
    return std::string(64, '1') + std::string(64, '0');
}

// The text poppler reads from a PDF, or a null array when pdftotext is absent.
QByteArray PdfText(const QByteArray& pdf)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return {};
    QProcess process;
    process.start(tool, {QStringLiteral("-layout"), QStringLiteral("-"), QStringLiteral("-")});
    process.waitForStarted();
    process.write(pdf);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    QByteArray text = process.readAllStandardOutput();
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
    ASSERT_EQ(ratios, (std::vector<double>{1.0, 0.5, 0.5}));
    // The best is what the verdict reports.
    EXPECT_EQ(*std::max_element(ratios.begin(), ratios.end()),
        InvSSBalancedTest(extracted, payload).balancedRatio);
    EXPECT_TRUE(SegmentBalancedRatios(extracted, "1111").empty());
    EXPECT_TRUE(SegmentBalancedRatios("", payload).empty());
}

TEST(ReportFigures, RatioNeededIsTheLeastThatPasses)
{
    const struct {
        int ones, zeros;
        double multiplier;
    } cases[] = {{64, 64, 1.0}, {64, 64, 1000.0}, {90, 38, 12.0}, {1, 127, 1.0}};
    for (const auto& c : cases) {
        const double needed = BalancedRatioNeeded(c.ones, c.zeros, c.multiplier);
        const long long most = 2LL * c.ones * c.zeros;
        if (needed > 1.0) {
            // Even a perfect segment is not proof enough.
            EXPECT_GT(c.multiplier * BalancedTailProbability(c.ones, c.zeros, most), kMaxFalseAlarm);
            continue;
        }
        const auto score = static_cast<long long>(std::llround(needed * static_cast<double>(most)));
        EXPECT_LE(c.multiplier * BalancedTailProbability(c.ones, c.zeros, score), kMaxFalseAlarm) << c.ones;
        EXPECT_GT(c.multiplier * BalancedTailProbability(c.ones, c.zeros, score - 1), kMaxFalseAlarm) << c.ones;
        EXPECT_GT(needed, 0.5) << c.ones;
    }
    // More tries need more agreement.
    EXPECT_LT(BalancedRatioNeeded(64, 64, 1.0), BalancedRatioNeeded(64, 64, 1e6));
    EXPECT_GT(BalancedRatioNeeded(128, 0, 1.0), 1.0);
}

TEST(ReportFigures, AgreementMapGroupsBlocks)
{
    // 4 x 2 blocks: the left half agrees, the right half does not.
    const std::string extracted = "1022" "0122";
    QImage map = AgreementMap(extracted, 4, 2, 4);
    ASSERT_EQ(map.size(), QSize(4, 2));
    EXPECT_EQ(qGray(map.pixel(0, 0)), 255);
    EXPECT_EQ(qGray(map.pixel(1, 1)), 255);
    EXPECT_EQ(qGray(map.pixel(2, 0)), 0);
    // Two cells a side at most: 2 x 2 blocks a cell, the last row of cells cut.
    map = AgreementMap(extracted, 4, 2, 2);
    ASSERT_EQ(map.size(), QSize(2, 1));
    EXPECT_EQ(qGray(map.pixel(0, 0)), 255);
    EXPECT_EQ(qGray(map.pixel(1, 0)), 0);
    map = AgreementMap("1222", 2, 2, 1);
    ASSERT_EQ(map.size(), QSize(1, 1));
    EXPECT_EQ(qGray(map.pixel(0, 0)), 64);  // a quarter, rounded
    // A string that does not fill the grid has no map.
    EXPECT_TRUE(AgreementMap(extracted, 3, 2, 4).isNull());
    EXPECT_TRUE(AgreementMap("", 0, 0, 4).isNull());
}

// The digest of a file as read in chunks, and of bytes in memory: a known
// value, a file of several chunks against another implementation, no file.
TEST(ReportDigest, Sha256OfFilesAndBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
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
        file.close();
        FileDigest digest;
        QString error;
        ASSERT_TRUE(DigestFile(path, &digest, &error)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(digest.sha256, c.sha256) << c.name;
        EXPECT_EQ(digest.size, c.bytes.size()) << c.name;
        EXPECT_EQ(digest.name, QString::fromLatin1(c.name) + QStringLiteral(".bin"));
        EXPECT_EQ(Sha256(c.bytes).toHex(), c.sha256) << c.name;
    }
    FileDigest digest;
    QString error;
    EXPECT_FALSE(DigestFile(dir.filePath(QStringLiteral("missing.bin")), &digest, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ReportDate, SourceDateEpoch)
{
    const QByteArray saved = qgetenv("SOURCE_DATE_EPOCH");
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
            EXPECT_EQ(time.offsetFromUtc(), 0) << c.value;
        }
    }
    qunsetenv("SOURCE_DATE_EPOCH");
    QDateTime now;
    ASSERT_TRUE(ReportTime(&now));
    EXPECT_LE(std::abs(now.secsTo(QDateTime::currentDateTimeUtc())), 5);
    if (!saved.isNull())
        qputenv("SOURCE_DATE_EPOCH", saved);
}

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
        EXPECT_EQ(pdf, c.expected);
    }
}

class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_original = testimages::Photo(256, 192, 3);
        m_marked = m_original;
        InvSSEmbed(m_marked, m_payload);
        m_inputs.original = &m_original;
        m_inputs.program = QStringLiteral("report_test");
        m_inputs.time = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
        m_inputs.originalFile = {QStringLiteral("original.png"), 1234567,
            QByteArray("a1").repeated(32)};
        m_inputs.suspectFile = {QStringLiteral("suspect.jpg"), 4321, QByteArray("b2").repeated(32)};
        m_inputs.watermarkFile = {QStringLiteral("mark.bmp"), 99, QByteArray("c3").repeated(32)};
        m_inputs.options = {{QStringLiteral("Threshold"), QStringLiteral("80 %")}};
    }

    std::string m_payload = HalfPayload();
    RasterImage m_original, m_marked;
    ReportInputs m_inputs;
};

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
    EXPECT_TRUE(later.contains("/CreationDate (D:20231114231320"));
}

TEST_F(Report, TextHoldsTheEvidenceAndNoPayload)
{
    const RasterImage unrelated = testimages::Photo(256, 192, 9);
    const struct {
        const char* name;
        const RasterImage* suspect;
        const char* verdict;
    } cases[] = {
        {"marked", &m_marked, "Image contains the concerned watermark : Owner Authenticated"},
        {"unrelated", &unrelated, "Image does not contain the watermark"},
    };
    for (const auto& c : cases) {
        m_inputs.suspect = c.suspect;
        const Verification v = Verify(*c.suspect, m_original, m_payload);
        const QByteArray text = PdfText(RenderReport(v, m_payload, m_inputs));
        if (text.isNull())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        EXPECT_TRUE(text.contains(c.verdict)) << c.name << ":\n" << text.constData();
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
        EXPECT_FALSE(text.contains(QByteArray(16, '0'))) << c.name;
    }
}

TEST_F(Report, AlignedSuspectAndItsTransform)
{
    RasterImage copy = RasterImage::FromQImage(
        m_marked.ToQImage().convertToFormat(QImage::Format_RGB32).mirrored(true, false), 24);
    VerifyOptions options;
    // A stand-in for the registration: it knows the copy is mirrored.
    options.align = [](const RasterImage& suspect, const RasterImage&, RasterImage* aligned,
                        AlignmentResult* result, const AlignOptions&) {
        *aligned = RasterImage::FromQImage(
            suspect.ToQImage().convertToFormat(QImage::Format_RGB32).mirrored(true, false), 24);
        result->mirrored = true;
        result->scale = 1.0;
        result->gain = 1.0;
        result->coveredShare = 1.0;
        return true;
    };
    options.keepAligned = true;
    const Verification v = Verify(copy, m_original, m_payload, options);
    ASSERT_TRUE(v.aligned);
    ASSERT_TRUE(v.alignedImage);
    ASSERT_NE(v.code, SS_NOT_FOUND);
    m_inputs.suspect = &copy;
    const QByteArray text = PdfText(RenderReport(v, m_payload, m_inputs));
    if (text.isNull())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    EXPECT_TRUE(text.contains("Aligned suspect")) << text.constData();
    EXPECT_TRUE(text.contains("aligned onto the original")) << text.constData();
    EXPECT_TRUE(text.contains("Mirrored")) << text.constData();
    EXPECT_FALSE(text.contains("none: compared as it is")) << text.constData();
}

// The map is of the blocks compared: the original's, or the suspect's own
// grid when the mark was looked for there; a string that fits neither has no map.
TEST_F(Report, MapFollowsTheGridCompared)
{
    const RasterImage small = testimages::Photo(128, 96, 5);
    m_inputs.suspect = &small;
    const struct {
        const char* name;
        std::size_t blocks;
        bool map;
    } cases[] = {{"original's grid", 32 * 24, true}, {"suspect's grid", 16 * 12, true}, {"neither", 100, false}};
    for (const auto& c : cases) {
        Verification v;
        v.report.extracted = std::string(c.blocks, '2');
        const QByteArray text = PdfText(RenderReport(v, m_payload, m_inputs));
        if (text.isNull())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        EXPECT_EQ(!text.contains("No complete 8 × 8 blocks to show"), c.map) << c.name;
    }
}

// What the verdict's probability counts and how the suspect reached the
// blocks compared, in words and in numbers; the chart's needed ratio counts
// the same chances.
TEST_F(Report, TriesRegistrationAndGrid)
{
    m_inputs.suspect = &m_marked;
    const Verification asIs = Verify(m_marked, m_original, m_payload);
    ASSERT_EQ(asIs.tries, 1);
    Verification counted = asIs;
    counted.tries = 3;
    counted.singleTryFalseAlarm = 2.5e-9;
    counted.registration = "whole image";
    counted.registrationCorrelation = 0.87654;
    counted.grid = VerifyGrid::Suspect;
    Verification unregistered;
    unregistered.registration = "no transform found";
    unregistered.registrationCorrelation = 0.25;
    const auto needed = [&](int originals) {
        return QByteArray::number(
            BalancedRatioNeeded(64, 64, static_cast<double>(asIs.balanced.segments) * 3 * kVerdictTests * originals), 'f', 4);
    };
    const struct {
        const char* name;
        const Verification* v;
        int originals;
        std::vector<QByteArray> holds;
        std::vector<QByteArray> lacks;
    } cases[] = {
        {"as it is", &asIs, 1,
            {"1 scoring of the mark × 2 tests (the best segment and the pooled test) = 2 chances of a false alarm, "
                "counted in the probability above", "same size; correlation with the original 1.0000",
                "the original's own pixels, 32 × 24 blocks of 8 × 8 pixels"},
            {"originals verified", "alone", "could not register"}},
        {"registered, three tries, two originals", &counted, 2,
            {"3 scorings of the mark × 2 tests (the best segment and the pooled test) × 2 originals verified for "
                "this suspect = 12 chances",
                "alone: " + QByteArray::fromStdString(DescribeFalseAlarm(2.5e-9)) + " (2.5e-09)",
                "whole image; correlation with the original 0.8765",
                "the original resized onto the suspect's grid, 32 × 24 blocks", "a segment needs " + needed(2)},
            {"the original's own pixels"}},
        {"not registered", &unregistered, 1,
            {"none: the mark was not scored",
                "could not register the suspect onto the original: no transform found (best correlation 0.2500)"},
            {"Grid", "scoring of the mark"}},
    };
    for (const auto& c : cases) {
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
