/*
 * Runs the command-line program through RunCli and checks its exit status, its two output streams
 * and the files it leaves, for the payload, embed, extract, robustness and convert commands. A
 * fresh temporary directory of generated images backs each test, and the key normally reaches the
 * program through an environment built by Env. Expected payloads come from calling the engine
 * directly in PayloadFor, so the program is compared with the library rather than with itself.
 * Most tests first embed the mark into a file and then extract it against the unmarked original.
 * Extract ends with 0 for found and 1 for not found, and 2 stands for an error, so the tests
 * compare exact codes.
 */
#include "attacks.h"
#include "cli_runner.h"
#include "embedding.h"
#include "payload.h"
#include "testimages.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace imprimo;

namespace {

// The default key of Env. At 13 bytes it lies inside the accepted range of 6 to 56, so a test that
// passes no key of its own cannot fail on the key's length.
const QByteArray kKey = "Secret-key-42";

class CliInvisible : public ::testing::Test {
protected:
    // A failed ASSERT here keeps googletest from running the test body, so no test starts with an
    // input missing. The numbers after the sizes differ from image to image, which keeps host,
    // other and narrow from being the same noise.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // 128 x 96 gives 16 x 12 = 192 whole 8 x 8 blocks, enough for one payload of 128 digits
        // with 64 blocks left over. ExtractJson relies on these counts.
        ASSERT_TRUE(testimages::Noise(128, 96, 1).Save(Path("host.png")));
        ASSERT_TRUE(testimages::Noise(128, 96, 2).Save(Path("other.png")));
        // Eight pixels narrower than the host, so the pair triggers the size mismatch in Errors.
        // Its 15 x 12 = 180 blocks still hold a payload, which lets the same file serve as an
        // embed input.
        ASSERT_TRUE(testimages::Noise(120, 96, 3).Save(Path("narrow.png")));
        ASSERT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path("mark.bmp")));
        // Not a two-colour image, so it is the watermark file that the commands must refuse in
        // Errors.
        ASSERT_TRUE(testimages::Noise(16, 16, 5).Save(Path("deep.bmp")));
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // Builds the program's environment from the one the tests run in, with the key replaced. A
    // null key leaves the variable unset, while an empty but non-null key sets it to an empty
    // value; RefusedKeys needs both states.
    static QProcessEnvironment Env(const QByteArray& key = kKey)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without this, a key set in the shell that started the tests would leak into the cases
        // that expect no key at all.
        env.remove(QStringLiteral("IMPRIMO_KEY"));
        if (!key.isNull())
            env.insert(QStringLiteral("IMPRIMO_KEY"), QString::fromUtf8(key));
        return env;
    }

    // Computes in this process the payload the program should print or embed for the fixture's
    // mark. It uses EXPECT because googletest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one.
    std::string PayloadFor(const QByteArray& key) const
    {
        RasterImage mark;
        EXPECT_TRUE(mark.Load(Path("mark.bmp")));
        return InvSSBuildPayload(mark, key.toStdString());
    }

    // Returns an empty array both for a missing file and for an empty one, so a caller that
    // compares two results must first check that one of them is not empty.
    QByteArray Read(const QString& name) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Deletes the directory and its contents when the fixture is destroyed. Googletest makes a new
    // fixture for each test, so files such as marked.png cannot carry over from one test to the
    // next.
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(CliInvisible, PayloadKeySources)
{
    QFile keyFile(Path("key.txt"));
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write("From-a-file\r\nsecond line\n");
    // Closing flushes the buffered bytes to disk before the program opens the file.
    keyFile.close();
    const QString mark = Path("mark.bmp");
    // Each row gives the ways a key can arrive and, in usedKey, the bytes that must win. A row
    // with both a key file and an environment key carries two different keys, so the payload shows
    // which one was taken.
    const struct {
        const char* name;
        QStringList args;
        QByteArray input;
        QByteArray envKey;  // null: IMPRIMO_KEY unset
        QByteArray usedKey;
    } cases[] = {
        {"environment", {}, {}, "From-the-env", "From-the-env"},
        {"key file, first line without CRLF", {"--key-file", Path("key.txt")}, {}, {}, "From-a-file"},
        {"key file wins over environment", {"--key-file", Path("key.txt")}, {}, "From-the-env",
            "From-a-file"},
        {"standard input", {"--key-file", "-"}, "From-stdin\nrest", {}, "From-stdin"},
        {"six bytes", {}, {}, "123456", "123456"},
        {"56 bytes", {}, {}, QByteArray(56, 'k'), QByteArray(56, 'k')},
        {"UTF-8 bytes", {}, {}, "cl\xC3\xA9-\xC3\xA9t\xC3\xA9", "cl\xC3\xA9-\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        const CliResult result =
            RunCli(QStringList{"payload", "--watermark", mark} + c.args, c.input, Env(c.envKey));
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err.constData();
        // The payload depends on the key, so equality with the engine's result proves which bytes
        // were used. For the key file, a kept carriage return or second line would change the key.
        // The program adds one newline after the digits.
        EXPECT_EQ(result.out.toStdString(), PayloadFor(c.usedKey) + "\n") << c.name;
        // The key must not appear in diagnostics, even on success.
        EXPECT_FALSE(result.err.contains(c.usedKey)) << c.name;
    }
}

TEST_F(CliInvisible, RefusedKeys)
{
    const QString mark = Path("mark.bmp");
    // The length limits are probed one byte outside each end, 5 and 57, where PayloadKeySources
    // takes 6 and 56. The empty row sets the variable to nothing and gets the length message; the
    // row with a null key leaves it unset and gets a message that names the variable.
    const struct {
        const char* name;
        QStringList args;
        QByteArray envKey;
        const char* message;
    } cases[] = {
        {"five bytes", {}, "12345", "Please enter a valid key (6 to 56 characters)"},
        {"57 bytes", {}, QByteArray(57, 'k'), "Please enter a valid key (6 to 56 characters)"},
        {"empty", {}, "", "Please enter a valid key (6 to 56 characters)"},
        {"no key and no terminal", {}, {}, "IMPRIMO_KEY"},
        {"missing key file", {"--key-file", Path("none.txt")}, {}, "none.txt"},
        {"endless key file", {"--key-file", "/dev/zero"}, {}, "Please enter a valid key (6 to 56 characters)"},
        {"key on the command line", {"--key", "Secret-on-argv"}, {}, "key"},
        {"key value on the command line", {"--key=Secret-on-argv"}, {}, "key"},
    };
    for (const auto& c : cases) {
        // The device in the endless row supplies bytes without end and without a newline, so this
        // call returns only if the program stops reading by itself.
        const CliResult result = RunCli(QStringList{"payload", "--watermark", mark} + c.args, {}, Env(c.envKey));
        EXPECT_EQ(result.exitCode, 2) << c.name;
        EXPECT_TRUE(result.out.isEmpty()) << c.name;
        EXPECT_TRUE(result.err.contains(c.message)) << c.name << ": " << result.err.constData();
        // Refusing the option is not enough: the error text must not repeat the value typed after
        // it, in either the separate or the joined spelling.
        EXPECT_FALSE(result.err.contains("Secret-on-argv")) << c.name;
    }
}

TEST_F(CliInvisible, EmbedThenExtract)
{
    CliResult result = RunCli({"embed", "--watermark", Path("mark.bmp"), Path("host.png"), Path("marked.png")}, {}, Env());
    // An ASSERT, since the checks below all need marked.png to exist.
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_TRUE(result.out.isEmpty());

    // The file holds exactly what the engine makes.
    RasterImage expected, marked;
    ASSERT_TRUE(expected.Load(Path("host.png")));
    // Embeds into a copy loaded from the same file, in memory, so that the pixels written by the
    // program can be compared with those of the engine.
    InvSSEmbed(expected, PayloadFor(kKey));
    ASSERT_TRUE(marked.Load(Path("marked.png")));
    EXPECT_TRUE(marked.ToQImage() == expected.ToQImage());

    // The three rows separate the causes of a result: the right key on the marked copy is found, a
    // key differing in its last character is not, and an image compared with itself shows no
    // change to read. Not found is an ordinary answer with status 1 and text on standard output.
    const struct {
        const char* name;
        QString suspect;
        QByteArray key;
        int exitCode;
        const char* message;
    } cases[] = {
        {"marked, same key", Path("marked.png"), kKey, 0,
            "Image contains the concerned watermark : Owner Authenticated\n"},
        {"marked, key one character off", Path("marked.png"), "Secret-key-43", 1,
            "Image does not contain the watermark\n"},
        {"original against itself", Path("host.png"), kKey, 1, "Image does not contain the watermark\n"},
    };
    for (const auto& c : cases) {
        result = RunCli({"extract", "--original", Path("host.png"), "--watermark", Path("mark.bmp"), c.suspect},
            {}, Env(c.key));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err.constData();
        EXPECT_EQ(result.out, QByteArray(c.message)) << c.name;
    }
}

// The mark read back after the new formats: exactly through lossless TIFF
// and WebP, and found after WebP and AVIF at quality 90 and HEIC at its
// default 85.
TEST_F(CliInvisible, MarkSurvivesTheNewFormats)
{
    // The mark goes into a photo-like image here instead of the noise host, and extraction must
    // then name photo.png as the original, since the mark is read from the difference to it.
    ASSERT_TRUE(testimages::Photo(128, 96, 8).Save(Path("photo.png")));
    ASSERT_EQ(RunCli({"embed", "--watermark", Path("mark.bmp"), Path("photo.png"), Path("marked.png")}, {}, Env())
                  .exitCode,
        0);
    RasterImage marked;
    ASSERT_TRUE(marked.Load(Path("marked.png")));
    // The exact flag selects the pixel comparison and is set for the lossless outputs alone. The
    // lossy rows have to pass extraction only.
    const struct {
        const char* output;
        QStringList options;
        bool exact;
    } cases[] = {
        {"copy.tif", {}, true},
        {"copy.webp", {"--lossless"}, true},
        {"lossy.webp", {"--quality", "90"}, false},
        {"lossy.avif", {"--quality", "90"}, false},
        {"default.heic", {}, false},  // quality 85
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Convert gets no key: it only re-encodes the file already marked, so the mark travels in
        // the pixels.
        ASSERT_EQ(RunCli(QStringList{"convert"} + c.options + QStringList{Path("marked.png"), Path(c.output)}).exitCode,
            0);
        if (c.exact) {
            RasterImage copy;
            ASSERT_TRUE(copy.Load(Path(c.output)));
            // Both sides are brought to one pixel format first, because a reader may return
            // another format for the same colours and QImage would then call the images different.
            EXPECT_TRUE(copy.ToQImage().convertToFormat(QImage::Format_RGB32)
                == marked.ToQImage().convertToFormat(QImage::Format_RGB32));
        }
        const CliResult result = RunCli(
            {"extract", "--original", Path("photo.png"), "--watermark", Path("mark.bmp"), Path(c.output)}, {}, Env());
        EXPECT_EQ(result.exitCode, 0) << result.out.constData() << result.err.constData();
    }
}

TEST_F(CliInvisible, ExtractJson)
{
    ASSERT_EQ(RunCli({"embed", "--watermark", Path("mark.bmp"), Path("host.png"), Path("marked.png")}, {}, Env())
                  .exitCode,
        0);
    // Here code 1 means found, the reverse of the exit status, where found is 0. The best ratio is
    // compared exactly: 1.0 when all compared digits agree, 0.0 when none does.
    const struct {
        const char* name;
        QString suspect;
        int code;
        const char* verdict;
        double best;
    } cases[] = {
        {"marked", Path("marked.png"), 1, "found-by-match", 1.0},
        {"unmarked", Path("host.png"), 0, "not-found", 0.0},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli({"extract", "--json", "--original", Path("host.png"), "--watermark",
                                            Path("mark.bmp"), c.suspect},
            {}, Env());
        // Translates the JSON code to the exit status: 1 becomes 0 and 0 becomes 1.
        EXPECT_EQ(result.exitCode, c.code ? 0 : 1) << c.name;
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(result.out, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << c.name << ": " << result.out.constData();
        // The default of -1 is a value no row expects, so a missing or mistyped field fails
        // instead of passing as 0. The numeric checks below use the same device.
        EXPECT_EQ(json.value("code").toInt(-1), c.code) << c.name;
        EXPECT_EQ(json.value("verdict").toString(), QString::fromLatin1(c.verdict)) << c.name;
        EXPECT_EQ(json.value("best_ratio").toDouble(-1), c.best) << c.name;
        EXPECT_TRUE(json.value("mean_correlation").isDouble()) << c.name;
        const QString extracted = json.value("extracted").toString();
        // One digit for each whole block: 128 / 8 = 16 columns times 96 / 8 = 12 rows, 192 in all.
        // That is more than the payload, since the left-over blocks are reported too.
        EXPECT_EQ(extracted.size(), 16 * 12) << c.name;
        // The digit 2 marks a block where neither 0 nor 1 could be read. The original compared
        // with itself has no difference anywhere, so all 192 digits are 2; in the marked copy
        // every block must give a real digit.
        if (c.code == 0)
            EXPECT_EQ(extracted, QString(16 * 12, QLatin1Char('2'))) << c.name;
        else
            EXPECT_FALSE(extracted.contains(QLatin1Char('2'))) << c.name;
        // The balanced test's evidence: one complete segment of 128 blocks.
        const std::string payload = PayloadFor(kKey);
        EXPECT_EQ(json.value("literal_code").toInt(-1), c.code) << c.name;
        EXPECT_EQ(json.value("segments").toInt(-1), 1) << c.name;
        EXPECT_EQ(json.value("payload_ones").toInt(-1), std::count(payload.begin(), payload.end(), '1')) << c.name;
        EXPECT_EQ(json.value("balanced_ratio").toDouble(-1), c.best) << c.name;
        // With nothing read, the probability is exactly 1. For the marked copy it must be tiny but
        // still above zero, so a value that underflowed to 0 or the default of -1 fails.
        const double falseAlarm = json.value("false_alarm_probability").toDouble(-1);
        if (c.code == 0)
            EXPECT_EQ(falseAlarm, 1.0) << c.name;
        else
            EXPECT_TRUE(falseAlarm > 0 && falseAlarm < 1e-30) << c.name << ": " << falseAlarm;
        // The field is null because the run did not ask for alignment; ExtractAligned checks its
        // contents.
        EXPECT_TRUE(json.value("alignment").isNull()) << c.name;
    }
}

// A never-marked original whose contrast was lowered looks like "-1" in every
// block: with a zero-heavy payload the literal decision says found, the
// balanced test refuses.
TEST_F(CliInvisible, SoftenedOriginalWithZeroHeavyPayloadIsNotFound)
{
    // 256 x 128 gives 32 x 16 = 512 blocks, which is exactly four payloads of 128 digits and
    // explains the segment count checked at the end.
    const RasterImage photo = testimages::Photo(256, 128, 4);
    ASSERT_TRUE(photo.Save(Path("photo.png")));
    ASSERT_TRUE(attacks::Contrast(photo, 0.8).Save(Path("softened.png")));
    // About one key in five gives more than 102 zeros; take the first.
    QByteArray key;
    // Tries numbered keys in a fixed order. At about one hit in five, the chance of 200 misses in
    // a row is 0.8 to the power 200, or about 4e-20, so the assertion after the loop is not
    // expected to fail by bad luck.
    for (int i = 0; i < 200 && key.isEmpty(); ++i) {
        const QByteArray candidate = "zero-heavy-" + QByteArray::number(i);
        const std::string payload = PayloadFor(candidate);
        // 103 of 128 is 0.805, just over the 0.8 expected of best_ratio below, while 102 of 128 is
        // 0.797 and would fall short. An image that reads as 0 in every block matches exactly this
        // share of the payload.
        if (std::count(payload.begin(), payload.end(), '0') >= 103)
            key = candidate;
    }
    ASSERT_FALSE(key.isEmpty());
    const CliResult result = RunCli(
        {"extract", "--json", "--original", Path("photo.png"), "--watermark", Path("mark.bmp"), Path("softened.png")},
        {}, Env(key));
    EXPECT_EQ(result.exitCode, 1) << result.err.constData();
    const QJsonObject json = QJsonDocument::fromJson(result.out).object();
    // The two decisions must disagree: the literal one says found, and the reported code and exit
    // status follow the balanced one.
    EXPECT_EQ(json.value("literal_code").toInt(-1), 1) << result.out.constData();
    EXPECT_EQ(json.value("code").toInt(-1), 0);
    EXPECT_EQ(json.value("verdict").toString(), QStringLiteral("not-found"));
    EXPECT_GT(json.value("best_ratio").toDouble(), 0.8);
    // Reading 0 everywhere gets all the zeros right and all the ones wrong, so a measure that
    // gives both digits equal weight stays near 0.5, however many zeros the payload has.
    EXPECT_LT(json.value("balanced_ratio").toDouble(), 0.65);
    EXPECT_GT(json.value("false_alarm_probability").toDouble(), 1e-3);
    EXPECT_EQ(json.value("segments").toInt(-1), 4);
}

// A copy found in the wild: resized and recompressed. Without --align its
// size is refused; with it the mark is found and the transform reported.
TEST_F(CliInvisible, ExtractAligned)
{
    // 768 x 512 gives 96 x 64 = 6144 blocks, or 48 repeats of the payload, so plenty of evidence
    // is left after halving the size and compressing.
    ASSERT_TRUE(testimages::Photo(768, 512, 8).Save(Path("photo.png")));
    ASSERT_EQ(RunCli({"embed", "--watermark", Path("mark.bmp"), Path("photo.png"), Path("marked.png")}, {}, Env())
                  .exitCode,
        0);
    RasterImage marked;
    ASSERT_TRUE(marked.Load(Path("marked.png")));
    // Halves both sides, so the transform back to the original has a scale of 2 with no turn and
    // no mirroring.
    ASSERT_TRUE(attacks::Resize(marked, 384, 256).Save(Path("small.jpg"), nullptr, 90));
    const QStringList args = {"extract", "--original", Path("photo.png"), "--watermark", Path("mark.bmp")};

    // The list is copied before the suspect is appended, so args stays the common start of all
    // three runs.
    CliResult result = RunCli(QStringList(args) << Path("small.jpg"), {}, Env());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("do not agree in their dimensions")) << result.err.constData();

    result = RunCli(QStringList(args) << "--align" << "--json" << Path("small.jpg"), {}, Env());
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    const QJsonObject json = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(json.value("verdict").toString(), QStringLiteral("found-by-match")) << result.out.constData();
    // The default of 1 makes a missing field fail this upper bound; a default of 0 would satisfy
    // it.
    EXPECT_LT(json.value("false_alarm_probability").toDouble(1), 1e-12);
    const QJsonObject alignment = json.value("alignment").toObject();
    EXPECT_NEAR(alignment.value("scale").toDouble(), 2.0, 0.02) << result.out.constData();
    EXPECT_NEAR(alignment.value("angle_degrees").toDouble(), 0.0, 0.2);
    // Half a pixel is the expected shift of pixel centres: pixel 0 of the small copy covers pixels
    // 0 and 1 of the original, whose middle is 0.5, so x maps to 2x + 0.5. The same holds for y.
    EXPECT_NEAR(alignment.value("shift_x").toDouble(), 0.5, 1.0);
    EXPECT_NEAR(alignment.value("shift_y").toDouble(), 0.5, 1.0);
    // The default of true makes a missing field fail.
    EXPECT_FALSE(alignment.value("mirrored").toBool(true));
    EXPECT_NEAR(alignment.value("gain").toDouble(), 1.0, 0.1);
    EXPECT_TRUE(alignment.value("offset").isDouble());
    EXPECT_NEAR(alignment.value("covered_share").toDouble(), 1.0, 0.01);
    // The digits are counted on the original's grid of 96 x 64 blocks, not on the 48 x 32 blocks
    // of the small suspect.
    EXPECT_EQ(json.value("extracted").toString().size(), 96 * 64);
    EXPECT_EQ(json.value("grid").toString(), QStringLiteral("original"));
    EXPECT_EQ(json.value("tries").toInt(), 1);
    EXPECT_FALSE(json.value("registration").toObject().value("method").toString().isEmpty());
    EXPECT_GT(json.value("registration").toObject().value("correlation").toDouble(), 0.6);

    // The unmarked original's copy stays unmarked.
    RasterImage photo;
    ASSERT_TRUE(photo.Load(Path("photo.png")));
    // The same resize and compression without a mark. It guards against an alignment that finds
    // the mark in whatever it manages to register.
    ASSERT_TRUE(attacks::Resize(photo, 384, 256).Save(Path("small-original.jpg"), nullptr, 90));
    result = RunCli(QStringList(args) << "--align" << Path("small-original.jpg"), {}, Env());
    EXPECT_EQ(result.exitCode, 1) << result.err.constData();
    EXPECT_EQ(result.out, QByteArray("Image does not contain the watermark\n"));
}

// A suspect with nothing to register is not found, with the reason and its
// name; an original too small for one copy of the payload cannot be verified.
TEST_F(CliInvisible, DegenerateSuspectsAndTooSmallOriginal)
{
    ASSERT_TRUE(testimages::Photo(384, 256, 8).Save(Path("photo.png")));
    // Each shape has a side of at most four pixels, so it holds no whole 8 x 8 block. The file
    // name doubles as the case name and is searched for in the error text.
    const struct {
        const char* name;
        int w, h;
    } thin[] = {{"dot.png", 1, 1}, {"line.png", 1, 500}, {"strip.png", 1200, 4}};
    for (const auto& c : thin) {
        ASSERT_TRUE(testimages::Noise(c.w, c.h, 3).Save(Path(c.name)));
        const CliResult result = RunCli({"extract", "--align", "--original", Path("photo.png"), "--watermark",
                                            Path("mark.bmp"), Path(c.name)},
            {}, Env());
        // Status 1, not 2: a suspect that cannot be registered is a negative answer, so the usual
        // verdict goes to standard output and the reason to standard error.
        EXPECT_EQ(result.exitCode, 1) << c.name << result.err.constData();
        EXPECT_EQ(result.out, QByteArray("Image does not contain the watermark\n")) << c.name;
        EXPECT_TRUE(result.err.contains(c.name) && result.err.contains("could not be registered"))
            << result.err.constData();
    }
    // 15 x 8 whole blocks: 120, fewer than the payload's 128 digits.
    ASSERT_TRUE(testimages::Noise(120, 64, 4).Save(Path("tiny.png")));
    for (const bool align : {false, true}) {
        // The same file is original and suspect, so their sizes agree and the refusal can only
        // come from the block count. Alignment must not change that.
        QStringList args = {"extract", "--original", Path("tiny.png"), "--watermark", Path("mark.bmp"), Path("tiny.png")};
        if (align)
            args << "--align";
        const CliResult result = RunCli(args, {}, Env());
        EXPECT_EQ(result.exitCode, 2) << result.err.constData();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.contains("tiny.png") && result.err.contains("fewer than 128 whole 8 x 8 blocks"))
            << result.err.constData();
        // One newline means one message, so the problem is not reported a second time for the
        // suspect.
        EXPECT_EQ(result.err.count('\n'), 1) << result.err.constData();
    }
}

TEST_F(CliInvisible, Robustness)
{
    // 256 x 192 gives 32 x 24 = 768 blocks, or six repeats of the payload.
    ASSERT_TRUE(testimages::Photo(256, 192, 6).Save(Path("photo.png")));
    ASSERT_EQ(RunCli({"embed", "--watermark", Path("mark.bmp"), Path("photo.png"), Path("marked.png")}, {}, Env())
                  .exitCode,
        0);
    const QStringList args = {"robustness", "--original", Path("photo.png"), "--watermark", Path("mark.bmp"),
        Path("marked.png")};
    CliResult result = RunCli(QStringList(args) << "--json", {}, Env());
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QJsonArray rows = QJsonDocument::fromJson(result.out).object().value("attacks").toArray();
    QStringList names;
    for (const QJsonValue& row : rows)
        names << row.toObject().value("attack").toString();
    // Fixes the names and their order. The checks further down address rows by position, and the
    // text table is expected to have the same 20 rows.
    EXPECT_EQ(names,
        QStringList({"none", "JPEG q90", "JPEG q75", "JPEG q50", "JPEG q30", "JPEG q10", "WebP q75", "AVIF q50", "resize 50 % and back",
            "crop 10 %", "rotate 1°", "noise σ 5", "blur σ 1", "median 3x3", "contrast -20 %", "contrast +20 %",
            "gamma 0.8", "grey", "GIF round trip", "visible logo"}));
    int controlsFound = 0;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QString name = row.value("attack").toString();
        // Each row holds the result for the marked image and for a never-marked control put
        // through the same attack. Either may be the text "no alignment" instead of an object,
        // which is accepted and skipped.
        for (const char* side : {"marked", "control"}) {
            const QJsonValue v = row.value(side);
            if (v.isString()) {
                EXPECT_EQ(v.toString(), QStringLiteral("no alignment")) << qPrintable(name);
                continue;
            }
            ASSERT_TRUE(v.isObject()) << qPrintable(name) << " " << side;
            EXPECT_TRUE(v.toObject().value("false_alarm_probability").isDouble()) << qPrintable(name);
            // The digit string of the extract command is left out of these results.
            EXPECT_FALSE(v.toObject().contains("extracted")) << qPrintable(name);
            if (QLatin1String(side) == QLatin1String("control"))
                controlsFound += v.toObject().value("code").toInt() != 0;
        }
    }
    // Checked once over the whole table: not one control may be reported as found, under any
    // attack.
    EXPECT_EQ(controlsFound, 0);
    // The mark itself and its gentle attacks are found.
    for (int i : {0, 1, 2, 3}) {
        const QJsonObject marked = rows.at(i).toObject().value("marked").toObject();
        EXPECT_EQ(marked.value("verdict").toString(), QStringLiteral("found-by-match")) << qPrintable(names.value(i));
        EXPECT_LT(marked.value("false_alarm_probability").toDouble(1), 1e-12) << qPrintable(names.value(i));
    }

    result = RunCli(args, {}, Env());
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two lines before the rows, 20 attacks and one summary. Empty parts are skipped, so the final
    // newline adds no line to the count.
    ASSERT_EQ(lines.size(), 2 + 20 + 1) << result.out.constData();
    EXPECT_TRUE(lines[1].startsWith("attack")) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[2].startsWith("none")) << qPrintable(lines[2]);
    // In the row without an attack the marked side has ratio 1 and two probabilities with negative
    // exponents, while the control, which is the original itself, has ratio 0 and both
    // probabilities 1. The pattern allows any number of spaces between columns.
    EXPECT_TRUE(
        lines[2].contains(QRegularExpression(
            "found +1\\.0000 +\\d\\.\\de-\\d+ +\\d\\.\\de-\\d+ +not found +0\\.0000 +1\\.0e\\+00 +1\\.0e\\+00")))
        << qPrintable(lines[2]);
    EXPECT_TRUE(lines.last().startsWith("found: ")) << qPrintable(lines.last());
    EXPECT_TRUE(lines.last().endsWith("of 20 marked, 0 of 20 never marked")) << qPrintable(lines.last());
    // The checks run side by side: the same table, byte for byte, one at a time.
    const CliResult alone = RunCli(QStringList(args) << "--threads" << "1", {}, Env());
    ASSERT_EQ(alone.exitCode, 0) << alone.err.constData();
    // Compares against the run with the default thread count, so neither the row order nor any
    // printed digit may depend on which check finishes first.
    EXPECT_EQ(alone.out, result.out);

    // Errors end it with status 2, before any table.
    result = RunCli({"robustness", "--original", Path("none.png"), "--watermark", Path("mark.bmp"), Path("marked.png")},
        {}, Env());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.contains("none.png")) << result.err.constData();
}

TEST_F(CliInvisible, SameBytesForAnyJobsAndThreads)
{
    const QStringList inputs = {Path("host.png"), Path("other.png"), Path("narrow.png")};
    // Run a, with one job and one thread, is the reference. The others raise the jobs, the threads
    // and then both, so a difference points to the setting that caused it.
    const struct {
        const char* dir;
        QStringList options;
    } runs[] = {
        {"a", {"--jobs", "1", "--threads", "1"}},
        {"b", {"--jobs", "2", "--threads", "1"}},
        {"c", {"--jobs", "1", "--threads", "2"}},
        {"d", {"--jobs", "2", "--threads", "2"}},
    };
    for (const auto& run : runs) {
        // Each run writes the same file names, so each needs its own directory, made before the
        // program is started.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(run.dir));
        const CliResult result = RunCli(QStringList{"embed", "--watermark", Path("mark.bmp"), "-o", Path(run.dir)}
                + run.options + inputs,
            {}, Env());
        ASSERT_EQ(result.exitCode, 0) << run.dir << ": " << result.err.constData();
    }
    for (const char* name : {"host.png", "other.png", "narrow.png"}) {
        const QByteArray first = Read(QStringLiteral("a/") + name);
        // Read returns nothing for a missing file, so without this check four missing outputs
        // would compare as equal.
        ASSERT_FALSE(first.isEmpty()) << name;
        // Rules out runs that agree only because each copied its input through.
        EXPECT_NE(first, Read(name)) << name;
        for (const char* dir : {"b", "c", "d"})
            EXPECT_EQ(Read(QString::fromLatin1(dir) + "/" + name), first) << dir << "/" << name;
    }
}

TEST_F(CliInvisible, Errors)
{
    // Each message is a fragment that must appear on standard error. For missing files only the
    // path and the colon after it are checked, not the wording of the reason.
    const struct {
        const char* name;
        QStringList args;
        QStringList messages;
    } cases[] = {
        {"embed, deep watermark", {"embed", "--watermark", Path("deep.bmp"), Path("host.png"), Path("out.png")},
            {Path("deep.bmp") + ": Binary watermark file ERROR", "Could not perform Embedding"}},
        {"extract, deep watermark",
            {"extract", "--original", Path("host.png"), "--watermark", Path("deep.bmp"), Path("host.png")},
            {"Binary watermark file ERROR", "Could not perform Extraction"}},
        {"payload, deep watermark", {"payload", "--watermark", Path("deep.bmp")}, {"Binary watermark file ERROR"}},
        {"embed, missing watermark", {"embed", "--watermark", Path("none.bmp"), Path("host.png"), Path("out.png")},
            {Path("none.bmp") + ": "}},
        {"embed, no watermark option", {"embed", Path("host.png"), Path("out.png")}, {"--watermark"}},
        {"embed, missing input", {"embed", "--watermark", Path("mark.bmp"), Path("none.png"), Path("out.png")},
            {Path("none.png") + ": "}},
        {"extract, missing original",
            {"extract", "--original", Path("none.png"), "--watermark", Path("mark.bmp"), Path("host.png")},
            {Path("none.png") + ": "}},
        {"extract, missing watermark",
            {"extract", "--original", Path("host.png"), "--watermark", Path("none.bmp"), Path("host.png")},
            {Path("none.bmp") + ": "}},
        {"extract, sizes differ",
            {"extract", "--original", Path("narrow.png"), "--watermark", Path("mark.bmp"), Path("host.png")},
            {"Original Image and the suspect image do not agree in their dimensions"}},
        {"extract, json on error",
            {"extract", "--json", "--original", Path("narrow.png"), "--watermark", Path("mark.bmp"),
                Path("host.png")},
            {"do not agree"}},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli(c.args, {}, Env());
        EXPECT_EQ(result.exitCode, 2) << c.name;
        // Standard output stays empty on an error, even with --json, so a script reading it does
        // not get half a document.
        EXPECT_TRUE(result.out.isEmpty()) << c.name;
        for (const QString& message : c.messages)
            EXPECT_TRUE(result.err.contains(message.toUtf8())) << c.name << ": " << result.err.constData();
        EXPECT_FALSE(result.err.contains(kKey)) << c.name;
    }
    // One check after the loop is enough, since every embed case names this same output and none
    // may create it.
    EXPECT_FALSE(QFile::exists(Path("out.png")));
}

// A refused key stops embed and extract with status 2 (not the "not found"
// status 1 of extract) before anything is written.
TEST_F(CliInvisible, RefusedKeyStopsEmbedAndExtract)
{
    const QString mark = Path("mark.bmp");
    const struct {
        const char* name;
        QStringList args;
        QByteArray envKey;  // null: IMPRIMO_KEY unset
    } cases[] = {
        {"embed, five bytes", {"embed", "--watermark", mark, Path("host.png"), Path("out.png")}, "12345"},
        {"embed, no key", {"embed", "--watermark", mark, Path("host.png"), Path("out.png")}, {}},
        {"extract, 57 bytes",
            {"extract", "--original", Path("host.png"), "--watermark", mark, Path("host.png")},
            QByteArray(57, 'k')},
        {"extract, json, five bytes",
            {"extract", "--json", "--original", Path("host.png"), "--watermark", mark, Path("host.png")},
            "12345"},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli(c.args, {}, Env(c.envKey));
        EXPECT_EQ(result.exitCode, 2) << c.name;
        EXPECT_TRUE(result.out.isEmpty()) << c.name << ": " << result.out.constData();
        // The length message applies only to a key that was given. With the variable unset the
        // reason is a different one, which RefusedKeys checks.
        if (!c.envKey.isNull()) {
            EXPECT_TRUE(result.err.contains("Please enter a valid key (6 to 56 characters)"))
                << c.name << ": " << result.err.constData();
        }
        EXPECT_FALSE(QFile::exists(Path("out.png"))) << c.name;
    }
}

// A 1-bit BMP written byte by byte: rows stored bottom-up and padded to 4
// bytes, a colour table whose entry 0 is white. The bits are the colours
// (non-black is "1"), not the table indexes, read from the top row down.
TEST_F(CliInvisible, PayloadOfAOneBitBmpFile)
{
    const int w = 5;
    const int h = 5;
    QByteArray pixels;
    // Starts with the bottom row, as the file format stores it. Five pixels fit in one byte and
    // the other three of the four are padding. The leftmost pixel is the highest bit, so even rows
    // become 0xA8 and odd rows 0x50.
    for (int y = h - 1; y >= 0; --y) {
        unsigned char row[4] = {};
        for (int x = 0; x < w; ++x)
            if ((x + y) % 2 == 0)  // index 1, black
                row[0] |= static_cast<unsigned char>(0x80 >> x);
        pixels.append(reinterpret_cast<const char*>(row), 4);
    }
    // Appends the lowest bytes of a number, least significant first, as BMP fields require on any
    // machine. For example, 62 in four bytes becomes 3E 00 00 00.
    auto le = [](QByteArray& out, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Where the pixels start: a file header of 14 bytes, an info header of 40 and two colour
    // entries of 4 bytes each, 62 in all. With 20 pixel bytes the file is 82 bytes long.
    const quint32 offset = 14 + 40 + 8;
    QByteArray file("BM");
    le(file, offset + static_cast<quint32>(pixels.size()), 4);
    le(file, 0, 4);
    le(file, offset, 4);
    le(file, 40, 4);
    le(file, w, 4);
    // A positive height tells the reader that rows run from the bottom up, which matches the loop
    // above.
    le(file, h, 4);
    le(file, 1, 2);  // planes
    le(file, 1, 2);  // bits per pixel
    le(file, 0, 4);  // no compression
    le(file, static_cast<quint32>(pixels.size()), 4);
    le(file, 2835, 4);
    le(file, 2835, 4);
    le(file, 2, 4);
    le(file, 2, 4);
    // The length is passed because the data contains zero bytes; without it the append would stop
    // at the first one and the pixels would start too early.
    file.append("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8);  // white, black
    file.append(pixels);
    QFile out(Path("checker.bmp"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    // The bits 0101010101... of a 5 x 5 checker, worked out apart from the
    // code: MD5 of "5555550", letters read as code - 55, RC4 under
    // MD5("Imprimo!"), lower-case cipher letters written as 0000.
    const CliResult result = RunCli({"payload", "--watermark", Path("checker.bmp")}, {}, Env("Imprimo!"));
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out,
        QByteArray("00000000000000000101001000010000000010000000001000000110001000000000011101000010011100000100"
                   "010100000000001000000000010000000110\n"));
}

// Success that isn't: an image without one whole payload of blocks is
// refused, unchanged and unwritten; one too uniform to carry a mark is
// marked with a warning giving the balanced ratio; 128 x 64 carries one.
TEST_F(CliInvisible, ImagesThatCannotCarryAMark)
{
    // At 512 blocks this image is large enough, so it passes the size check and reaches the
    // warning instead.
    QImage flat(256, 128, QImage::Format_RGB32);
    flat.fill(qRgb(0, 0, 0));  // no coefficient to scale
    // The sizes sit around the limit of 128 blocks: 7 x 300 has no whole block because it is
    // narrower than 8, 64 x 64 has 64, and 128 x 64 has exactly 16 x 8 = 128. The flat row's text
    // ends after "0." so that any ratio below 1 matches.
    const struct {
        const char* name;
        RasterImage image;
        int exitCode;
        const char* message;  // empty: nothing on standard error
    } cases[] = {
        {"1x1", testimages::Noise(1, 1, 4), 2,
            "too small to carry a verifiable mark: at least 128 whole 8 \u00D7 8 blocks are needed, for example "
            "128 \u00D7 64 pixels"},
        {"7x300", testimages::Noise(7, 300, 4), 2, "too small to carry a verifiable mark"},
        {"64x64", testimages::Noise(64, 64, 4), 2, "too small to carry a verifiable mark"},
        {"flat", RasterImage::FromQImage(flat, 24), 0,
            "warning: the image cannot carry a verifiable mark: the marked copy is not found against its own "
            "original (balanced ratio 0."},
        {"128x64", testimages::Noise(128, 64, 4), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = Path(QStringLiteral("small.png"));
        ASSERT_TRUE(c.image.Save(input));
        const QByteArray before = Read(QStringLiteral("small.png"));
        const QString output = Path(QStringLiteral("small-marked.png"));
        // All rows share one output name. Without this, the file left by the flat case would
        // satisfy the existence check of the row after it.
        QFile::remove(output);
        const CliResult r = RunCli({"embed", "--watermark", Path("mark.bmp"), input, output}, QByteArray(), Env());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        if (*c.message) {
            EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + input.toUtf8() + ": "));
            // Compared as decoded text, since the messages contain a multiplication sign that
            // takes more than one byte in UTF-8.
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.message))) << r.err.constData();
        } else {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
        }
        // A warning still comes with status 0 and a written file; a refusal leaves no output.
        EXPECT_EQ(QFile::exists(output), c.exitCode == 0);
        EXPECT_EQ(Read(QStringLiteral("small.png")), before);
    }
}

// A copyright that no JPEG segment can hold is refused before any work,
// for every output format, with the limit.
TEST_F(CliInvisible, CopyrightOverItsLimitIsRefused)
{
    // A plain ASCII letter takes one byte in UTF-8, so 70000 characters are the 70000 bytes named
    // in the message. That is more than the 65535 a JPEG segment length can express.
    const QString copyright(70000, QLatin1Char('c'));
    for (const char* format : {"jpg", "png", "bmp"}) {
        SCOPED_TRACE(format);
        const QString output = Path(QStringLiteral("out.") + QLatin1String(format));
        for (const char* command : {"convert", "embed"}) {
            QStringList args{QString::fromLatin1(command)};
            // Only embed needs the watermark. It goes in right after the command name, and the
            // rest of the arguments are the same for both commands.
            if (std::string(command) == "embed")
                args << "--watermark" << Path("mark.bmp");
            const CliResult r = RunCli(args + QStringList{"--copyright", copyright, Path("host.png"), output},
                QByteArray(), Env());
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.err.contains("--copyright: the copyright notice is 70000 bytes long: at most 2000 bytes"))
                << r.err.constData();
            EXPECT_FALSE(QFile::exists(output));
        }
    }
    // At the limit it is written.
    const CliResult r = RunCli({"convert", "--copyright", QString(2000, QLatin1Char('c')), Path("host.png"),
        Path("limit.jpg")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}
