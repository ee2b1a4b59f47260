// What the report prints of names and dates it is given, and the sentences
// it makes of a verification.
#include "comparison.h"
#include "reportfigures.h"
#include "reporttext.h"

#include <QProcess>
#include <QStandardPaths>

#include <cmath>

#include <gtest/gtest.h>

using namespace imprimo;

namespace {

// A name as the command line keeps it: UTF-8, and each byte that is not
// UTF-8 as U+DC80..U+DCFF.
QString Kept(const QByteArray& bytes)
{
    // Walks the bytes one sequence at a time. A sequence that decodes is added whole, and a failed
    // one costs only its first byte, so the bytes after it get their own chance to decode.
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length of its sequence. 0 marks a byte that cannot begin one: a
        // continuation byte 0x80..0xBF, or 0xC0 and 0xC1.
        qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        // At least one byte is taken even for length 0. Near the end of the input the piece comes
        // out shorter than asked, which the size check below catches.
        const QByteArray piece = bytes.mid(i, std::max<qsizetype>(length, 1));
        const QString decoded = QString::fromUtf8(piece);
        // In "caf\xE9-\xFF.png", 0xE9 announces three bytes, but the next is "-", so decoding
        // yields a replacement character. Only 0xE9 is kept as a raw byte, and "-" is then read as
        // itself.
        if (length == 0 || piece.size() != length || decoded.contains(QChar::ReplacementCharacter)) {
            // ASCII bytes always decode, so lead is at least 0x80 here and the sum stays in the
            // promised range: 0xE9 becomes U+DCE9.
            text += QChar(static_cast<char16_t>(0xDC00 + lead));
            ++i;
        } else {
            text += decoded;
            i += length;
        }
    }
    return text;
}

}  // namespace

TEST(ReportText, NamesPrintAsEscapesWhereTheyWouldNot)
{
    // Plays a font without glyphs from U+3000 up, which takes in the two Chinese characters below.
    const auto noCjk = [](char32_t c) { return c < 0x3000; };
    const struct {
        const char* name;
        QString text;
        QString printed;
    } cases[] = {
        {"plain", QStringLiteral("Photo été 2024.jpg"), QStringLiteral("Photo été 2024.jpg")},
        // "evil<RLO>gpj.exe" would show as "evilexe.jpg".
        {"right-to-left override", QStringLiteral("evil\u202Egpj.exe"), QStringLiteral("evil\\u{202E}gpj.exe")},
        {"other direction marks", QStringLiteral("a\u200Fb\u2066c\u061C"), QStringLiteral("a\\u{200F}b\\u{2066}c\\u{061C}")},
        {"controls", QStringLiteral("a\x1B[2Jb\tc\x7F") + QChar(0x85), QStringLiteral("a\\x1B[2Jb\\x09c\\x7F\\u{0085}")},
        {"bytes that are not UTF-8", Kept("caf\xE9-\xFF.png"), QStringLiteral("caf\\xE9-\\xFF.png")},
        {"a backslash cannot pass for an escape", QStringLiteral("a\\xFF"), QStringLiteral("a\\\\xFF")},
        {"line separator", QStringLiteral("a\u2028b"), QStringLiteral("a\\u{2028}b")},
        {"private use", QStringLiteral("a\uE000"), QStringLiteral("a\\u{E000}")},
        {"a character the font lacks", QStringLiteral("中文.jpg"), QStringLiteral("\\u{4E2D}\\u{6587}.jpg")},
        {"beyond the first plane", QStringLiteral("x") + QString::fromUcs4(U"\U0001F600", 1),
            QStringLiteral("x\\u{1F600}")},
    };
    for (const auto& c : cases) {
        // The font check is only asked of characters that would print.
        const Covered covered = [&](char32_t code) { return noCjk(code) && code <= 0xFFFF; };
        EXPECT_EQ(PrintableText(c.text, covered), c.printed) << c.name;
    }
    // Without a font check, what prints is kept.
    EXPECT_EQ(PrintableText(QStringLiteral("中文")), QStringLiteral("中文"));
}

// The command line printed on the report gives the shell the very bytes of
// each argument back.
TEST(ReportText, ShellWordsGiveTheBytesBack)
{
    // The quoting is judged by a real shell, so the test is skipped where there is none.
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty())
        GTEST_SKIP() << "bash is not installed";
    // With only ASCII covered, the Chinese character in the last row has to be escaped although it
    // is a printable one.
    const auto ascii = [](char32_t c) { return c < 0x80; };
    // Three forms are expected: a harmless word stays bare, spaces and shell characters bring
    // single quotes, and bytes that cannot be printed as they are need $'...', where bash reads
    // escapes.
    const struct {
        QByteArray bytes;
        const char* form;  // how the word starts
    } cases[] = {
        {"/tmp/photo-1.jpg", "/"},
        {"/tmp/my photos/it's here.jpg", "'"},
        {"/tmp/$(rm -rf ~)`x`;|&<>*?.jpg", "'"},
        {"/tmp/evil\xE2\x80\xAEgpj.exe", "$'"},
        {"/tmp/caf\xE9\xFF\x01\n.png", "$'"},
        {"/tmp/back\\slash'quote.png", "'"},
        {"/tmp/\xE4\xB8\xAD.png", "$'"},  // not ASCII: the font check of this case fails
    };
    for (const auto& c : cases) {
        const QString word = ShellWord(Kept(c.bytes), ascii);
        EXPECT_TRUE(word.startsWith(QLatin1String(c.form))) << word.toStdString();
        QProcess shell;
        // The word is pasted into the command text so that bash itself has to parse the quoting;
        // handed over as a separate argument it would never be unquoted. printf %s adds no
        // newline, so the output can be compared byte for byte.
        shell.start(bash, {QStringLiteral("-c"), QStringLiteral("printf %s ") + word});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(shell.readAllStandardOutput(), c.bytes) << word.toStdString();
        // NameBytes has to undo Kept without any shell, also for the bytes that are not UTF-8.
        EXPECT_EQ(NameBytes(Kept(c.bytes)), c.bytes);
    }
}

TEST(ReportText, FoundOnIsIso8601)
{
    // A date may stand alone or be followed by T and a time, with seconds and zone optional. Dates
    // that have the right shape but do not exist, such as 30 February, are refused, and so is a
    // space in place of the T.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"2026-03-01", true}, {"2026-03-01T14:30", true}, {"2026-03-01T14:30:15", true},
        {"2026-03-01T14:30:15Z", true}, {"2026-03-01T14:30+02:00", true}, {"2026-02-30", false},
        {"2026-13-01", false}, {"01/03/2026", false}, {"2026-03-01 14:30", false}, {"yesterday", false},
        {"", false}, {"2026-03-01T25:00", false},
    };
    // Only empty or not empty is checked, not the text that comes back.
    for (const auto& c : cases)
        EXPECT_EQ(!IsoDateOrEmpty(QString::fromLatin1(c.text)).isEmpty(), c.ok) << c.text;
}

TEST(ReportPictures, ReducedFromSamples)
{
    // Left half red, right half blue, 64 x 32, as a colour-table image too.
    QImage image(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, x < 32 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    // The indexed copy stores table positions instead of colours, so a reduction that skipped the
    // table would fail on the corner pixels.
    for (const RasterImage& raster :
        {RasterImage::FromQImage(image, 24), RasterImage::FromQImage(image.convertToFormat(QImage::Format_Indexed8), 8)}) {
        // The width decides: 64 to 8 is a factor of 8, so 32 rows become 4 and the proportions are
        // kept.
        const QImage reduced = ReducedPicture(raster, FitWithin(QSize(64, 32), QSize(8, 8)));
        ASSERT_EQ(reduced.size(), QSize(8, 4));
        // Opposite corners are read because they lie away from the red and blue border, where a
        // reduction might mix the two.
        EXPECT_EQ(reduced.pixel(0, 0), qRgb(255, 0, 0));
        EXPECT_EQ(reduced.pixel(7, 3), qRgb(0, 0, 255));
        // Never enlarged.
        EXPECT_EQ(FitWithin(QSize(64, 32), QSize(500, 500)), QSize(64, 32));
        // At its own size the picture must come back pixel for pixel, whichever form the raster
        // was made from.
        EXPECT_EQ(ReducedPicture(raster, QSize(64, 32)), image.convertToFormat(QImage::Format_RGB32));
    }
    // Alike pictures correlate near 1, a picture and its negative at -1, a flat one at 0.
    QImage negative = image;
    negative.invertPixels();
    QImage flat(64, 32, QImage::Format_RGB32);
    // A flat picture has no variance, so the usual formula would divide by zero; exactly 0 is
    // expected instead.
    flat.fill(Qt::gray);
    EXPECT_NEAR(PictureCorrelation(image, image), 1.0, 1e-12);
    EXPECT_NEAR(PictureCorrelation(image, negative), -1.0, 1e-12);
    EXPECT_EQ(PictureCorrelation(image, flat), 0.0);
    // Pictures of different sizes give 0 even when they show the same thing; they are not scaled
    // to match.
    EXPECT_EQ(PictureCorrelation(image, image.scaled(32, 16)), 0.0);
}

namespace {

// Builds a verification with the given result code and number of scorings. Registration fields
// keep their defaults, so a test sets them itself when it wants a registered picture.
Verification Scored(int code, int tries)
{
    Verification v;
    v.code = code;
    v.literalCode = code;
    v.tries = tries;
    // 1,000 characters, matching the 40 × 25 blocks of 8 × 8 pixels in a 320 × 200 picture.
    v.report.extracted = std::string(40 * 25, '1');
    return v;
}

}  // namespace

// Each sentence is made from what the verification did: the sizes are the
// files' own, the resize and the registration are named only when they
// were made, and a copy without the mark is called that.
TEST(ReportComparison, SentencesFollowWhatWasDone)
{
    ComparisonFacts sameSize;
    sameSize.original = sameSize.suspect = sameSize.grid = QSize(320, 200);
    sameSize.resemblance = 0.9995;

    // Starts as a copy of sameSize and so keeps its resemblance. The short side follows from the
    // long one: 1596 × 320 / 2400 = 212.8, rounded to 213. The suspect has exactly that size, so
    // no registration is needed.
    ComparisonFacts resized = sameSize;
    resized.original = QSize(2400, 1596);
    resized.resizedTo = 320;
    resized.resized = QSize(320, 213);
    resized.suspect = resized.grid = QSize(320, 213);

    ComparisonFacts smaller;
    smaller.original = QSize(2400, 1596);
    smaller.suspect = QSize(1600, 1064);
    smaller.grid = QSize(1600, 1064);

    Verification asIs = Scored(SS_FOUND_BY_MATCH, 1);
    // The mark is not found, yet the high registration correlation shows that the picture is the
    // same, which is what makes this a copy without the mark.
    Verification registered = Scored(SS_NOT_FOUND, 3);
    registered.aligned = true;
    registered.registration = "features";
    registered.registrationCorrelation = 0.9995;
    registered.alignment.scale = 1.5;
    registered.alignment.mirrored = true;
    registered.alignment.coveredShare = 0.5;
    registered.grid = VerifyGrid::Suspect;
    // Zero tries and no alignment: for a failed registration the text field holds the reason,
    // which the sentence repeats after its colon.
    Verification unregistered = Scored(SS_NOT_FOUND, 0);
    unregistered.registration = "no transform found";
    unregistered.registrationCorrelation = 0.2;

    // The rows point at the locals above, which must outlive the loop. holds lists parts the text
    // must contain, lacks parts that would claim a step that was not taken.
    const struct {
        const char* name;
        const Verification* v;
        const ComparisonFacts* f;
        Finding finding;
        std::vector<const char*> holds;
        std::vector<const char*> lacks;
    } cases[] = {
        {"same size", &asIs, &sameSize, Finding::Found,
            {"The suspect (320 × 200 pixels) has the size of the original and was compared with it pixel for pixel, "
             "without registration.",
                "correlate at 0.9995", "40 × 25 blocks of 8 × 8 pixels of the original's grid (320 × 200 pixels)",
                "The mark was scored once"},
            {"resized", "registered"}},
        {"resized first", &asIs, &resized, Finding::Found,
            {"The original file is 2,400 × 1,596 pixels", "resized to a long side of 320 pixels (320 × 213 pixels)",
                "has the size of the resized original", "resized original's grid (320 × 213 pixels)"},
            {}},
        {"a registered copy without the mark", &registered, &smaller, Finding::CopyWithoutMark,
            {"The suspect is smaller than the original, so the original was resized onto the suspect's grid "
             "(1,600 × 1,064 pixels)",
                "registered onto the original resized onto that grid by features, correlation 0.9995",
                "scale 1.5000", ", mirrored", "It covers 50.0 %", "scored 3 times"},
            {"pixel for pixel", "same size"}},
        {"not registered", &unregistered, &smaller, Finding::NotRegistered,
            {"The suspect (1,600 × 1,064 pixels) could not be laid onto the original: no transform found (best "
             "correlation 0.2000). The mark was not looked for."},
            {"blocks", "scored"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyFinding(*c.v, *c.f), c.finding) << c.name;
        // The sentences are joined so that a part is found whichever sentence carries it.
        const QString text = ComparisonSentences(*c.v, *c.f).join(QLatin1Char(' '));
        // The parts are read as UTF-8 because × is not ASCII.
        for (const char* part : c.holds)
            EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << c.name << ": " << part << "\n" << text.toStdString();
        for (const char* part : c.lacks)
            EXPECT_FALSE(text.contains(QString::fromUtf8(part))) << c.name << ": " << part;
    }
}

TEST(ReportComparison, CopyOrNot)
{
    // One verification and one set of facts serve all rows, so the loop must overwrite all three
    // varying fields each time.
    Verification notFound = Scored(SS_NOT_FOUND, 1);
    ComparisonFacts f;
    // NaN stands for a resemblance that was not measured, and without a measurement the picture
    // must not be called a copy. The rows lie well to either side of the limits, such as 0.3 and
    // 0.9995, and do not pin the limits themselves.
    const struct {
        const char* name;
        bool aligned;
        double correlation;   // registration's, when aligned
        double resemblance;   // measured, when compared as it is
        Finding finding;
    } cases[] = {
        {"registered at 0.9995", true, 0.9995, std::nan(""), Finding::CopyWithoutMark},
        {"registered loosely", true, 0.3, std::nan(""), Finding::NotACopy},
        {"same size, alike", false, 0.0, 0.98, Finding::CopyWithoutMark},
        {"same size, unlike", false, 0.0, 0.1, Finding::NotACopy},
        {"same size, not measured", false, 0.0, std::nan(""), Finding::NotACopy},
    };
    for (const auto& c : cases) {
        notFound.aligned = c.aligned;
        notFound.registrationCorrelation = c.correlation;
        f.resemblance = c.resemblance;
        EXPECT_EQ(ClassifyFinding(notFound, f), c.finding) << c.name;
    }
    // The finding is passed in directly, while f still holds the last row's NaN; the sentence must
    // come out whole all the same.
    EXPECT_EQ(FindingSentence(Finding::CopyWithoutMark, f),
        QStringLiteral("This picture is a copy of the original, but the mark made with this watermark and key was "
                       "not found in it."));
}
