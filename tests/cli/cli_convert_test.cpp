/*
 * Runs the command line through RunCli and judges it by its exit code, its standard output and
 * error, and the files left on disk. The fixture gives a test a temporary directory of its own
 * holding one small photo.png, from which the other inputs are copied, damaged or converted.
 * Refusals are checked from two sides: exit code 2 with text on standard error, and no output file
 * or an unchanged old one. The last test works without the fixture and starts the program itself,
 * because it has to kill it halfway.
 */
#include "cli_runner.h"
#include "jpegframe.h"
#include "rasterimage.h"
#include "testimages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <vector>

#include <gtest/gtest.h>

using namespace imprimo;

namespace {

// GoogleTest builds a new fixture object for each test, so the directory starts empty and is
// removed with the object. Tests can therefore reuse names such as out.bmp or a.png without seeing
// each other's files.
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // photo.png being there.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(testimages::Noise(24, 16, 3).Save(Path("photo.png")));
    }
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QByteArray Bytes(const QString& name) const
    {
        QFile f(Path(name));
        // A file that cannot be opened reads as an empty array, so a signature check with
        // startsWith() also fails when the output is missing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Write(const QString& name, const QByteArray& bytes) const
    {
        // WriteOnly truncates an existing file, and the destructor closes it, so the bytes are on
        // disk before the next command runs.
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Hidden files are included so that a leftover with a leading dot is seen too. Sorting by name
    // lets the result be compared with a fixed list; subdirectories are left out.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir dir;
};

int ErrorLines(const CliResult& r)
{
    // trimmed() drops the final newline, so "a\nb\n" counts as 2. Empty output still counts as 1,
    // because split() then returns one empty part.
    return static_cast<int>(r.err.trimmed().split('\n').size());
}



TEST_F(ConvertTest, ConvertsByOutputExtension)
{
    // The signature at the start of the file shows which encoder ran, whatever the file is called.
    // OUT.PNG checks that the case of the extension does not matter.
    const struct {
        const char* output;
        const char* magic;
    } cases[] = {
        {"out.bmp", "BM"},
        {"out.gif", "GIF89a"},
        {"out.jpg", "\xFF\xD8"},
        {"OUT.PNG", "\x89PNG"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli({QStringLiteral("convert"), Path("photo.png"), Path(QString::fromLatin1(c.output))});
        EXPECT_EQ(r.exitCode, 0) << c.output << r.err.toStdString();
        EXPECT_TRUE(Bytes(QString::fromLatin1(c.output)).startsWith(c.magic)) << c.output;
    }
    // Pixels are compared through the BMP because it keeps them exactly; JPEG is lossy, and a GIF
    // palette of 256 entries may be too small for 24 x 16 = 384 noise pixels.
    RasterImage original, converted;
    ASSERT_TRUE(original.Load(Path("photo.png")));
    ASSERT_TRUE(converted.Load(Path("out.bmp")));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(original.GetPixel(x, y), converted.GetPixel(x, y));
}

TEST_F(ConvertTest, FileNameRules)
{
    QFile::copy(Path("photo.png"), Path("PHOTO.JPG"));  // PNG contents, upper-case name
    QFile::copy(Path("photo.png"), Path("disguised.bmp"));
    for (const char* ext : {"jpeg", "jpe", "tif", "dib", "jfi"})
        QFile::copy(Path("photo.png"), Path(QStringLiteral("in.%1").arg(QLatin1String(ext))));
    QFile::copy(Path("photo.png"), Path("noextension"));
    QFile::copy(Path("photo.png"), Path("trailing."));

    // Refused rows can share the name b.png because none of them may create it. A row that
    // succeeds needs an output name that no refused row uses, or the check for a missing file
    // would find it.
    const struct {
        const char* input;
        const char* output;
        int exitCode;
        const char* message;  // expected on standard error, if any
    } cases[] = {
        {"PHOTO.JPG", "a.png", 0, nullptr},
        {"disguised.bmp", "disguised2.bmp", 0, nullptr},
        // The contents decide the decoder, the extension only whether the
        // name is taken.
        {"in.jpeg", "from-jpeg.png", 0, nullptr},
        {"in.jpe", "from-jpe.png", 0, nullptr},
        {"in.tif", "from-tif.png", 0, nullptr},
        {"in.dib", "b.png", 2, "Not a suppored Image format"},
        {"in.jfi", "b.png", 2, "Not a suppored Image format"},
        {"photo.png", "b.jpeg", 0, nullptr},
        {"photo.png", "b.tif", 0, nullptr},
        {"photo.png", "b.dib", 2, "Not a suppored Image format"},
        {"noextension", "b.png", 2, nullptr},
        {"trailing.", "b.png", 2, nullptr},
        {"photo.png", "b", 2, nullptr},
        {"photo.png", "b.", 2, nullptr},
    };
    for (const auto& c : cases) {
        // The trace names the row in a failure message, since the checks below are the same for
        // all rows.
        SCOPED_TRACE(testing::Message() << c.input << " -> " << c.output);
        const CliResult r = RunCli({QStringLiteral("convert"), Path(QString::fromLatin1(c.input)),
            Path(QString::fromLatin1(c.output))});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_FALSE(r.crashed);
        if (c.exitCode != 0) {
            EXPECT_EQ(ErrorLines(r), 1) << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(Path(QString::fromLatin1(c.output))));
        }
        if (c.message) {
            EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        }
    }
    // PNG contents named .bmp are saved as BMP; .jpeg writes JPEG, .tif TIFF.
    EXPECT_TRUE(Bytes(QStringLiteral("disguised2.bmp")).startsWith("BM"));
    EXPECT_TRUE(Bytes(QStringLiteral("b.jpeg")).startsWith("\xFF\xD8"));
    // The length is given because the TIFF signature ends in a zero byte; without it the array
    // would stop after "II*" and only three bytes would be compared.
    EXPECT_TRUE(Bytes(QStringLiteral("b.tif")).startsWith(QByteArray("II*\0", 4)));
}

TEST_F(ConvertTest, BadInputsGetOneLineAndNoOutput)
{
    const QByteArray png = Bytes(QStringLiteral("photo.png"));
    QByteArray huge = png;
    // A PNG has 8 signature bytes, then 4 for the chunk length and 4 for its type, so the width
    // starts at byte 16 and the height at byte 20. Both are big-endian: 0x0000EA60 is 234 * 256 +
    // 96 = 60000.
    for (int at : {16, 20}) {  // IHDR claims 60000 x 60000
        huge[at] = 0;
        huge[at + 1] = 0;
        huge[at + 2] = char(0xEA);
        huge[at + 3] = char(0x60);
    }
    Write(QStringLiteral("empty.png"), QByteArray());
    // Half of the file keeps a valid signature and header, so the error only appears once the
    // decoder runs out of data.
    Write(QStringLiteral("cut.png"), png.left(png.size() / 2));
    Write(QStringLiteral("text.gif"), QByteArray("hello, I am not a GIF"));
    Write(QStringLiteral("huge.png"), huge);
    // A folder with an image's name exists, unlike missing.png, but cannot be read as a file.
    QDir(dir.path()).mkdir(QStringLiteral("folder.png"));

    for (const char* input : {"missing.png", "empty.png", "cut.png", "text.gif", "huge.png", "folder.png"}) {
        SCOPED_TRACE(input);
        // The inputs share one output name; as no run may create it, a file found there belongs to
        // the input named in the trace.
        const CliResult r = RunCli({QStringLiteral("convert"), Path(QString::fromLatin1(input)), Path("out.bmp")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(ErrorLines(r), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(input)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(Path("out.bmp")));
    }
}

TEST_F(ConvertTest, ExistingFileSurvivesRefusedOrFailedSave)
{
    // The old contents are plain text that no encoder would write, so a truncated or replaced
    // target shows in the byte comparison.
    Write(QStringLiteral("keep.dib"), "dib bytes");
    Write(QStringLiteral("keep.png"), "png bytes");
    // A refused name.
    EXPECT_EQ(RunCli({QStringLiteral("convert"), Path("photo.png"), Path("keep.dib")}).exitCode, 2);
    // A failed decode leaves the target untouched too.
    Write(QStringLiteral("bad.png"), "not an image");
    EXPECT_EQ(RunCli({QStringLiteral("convert"), Path("bad.png"), Path("keep.png")}).exitCode, 2);
    EXPECT_EQ(Bytes(QStringLiteral("keep.dib")), QByteArray("dib bytes"));
    EXPECT_EQ(Bytes(QStringLiteral("keep.png")), QByteArray("png bytes"));
    // A failed encoding: JPEG cannot hold 70000 columns.
    QImage wide(70000, 1, QImage::Format_RGB32);
    wide.fill(0);
    // PNG stores its width in four bytes, so 70000 columns can be saved and loaded again. That
    // leaves the JPEG encoding as the step that fails.
    ASSERT_TRUE(RasterImage::FromQImage(wide, 24).Save(Path("wide.png")));
    Write(QStringLiteral("keep.jpg"), "jpg bytes");
    const CliResult r = RunCli({QStringLiteral("convert"), Path("wide.png"), Path("keep.jpg")});
    EXPECT_EQ(r.exitCode, 2);
    // The message has to name the output; an error while loading would concern wide.png instead.
    EXPECT_TRUE(r.err.contains("keep.jpg")) << r.err.toStdString();
    EXPECT_EQ(Bytes(QStringLiteral("keep.jpg")), QByteArray("jpg bytes"));
    // No temporary file is left behind.
    EXPECT_EQ(Files(), QStringList({QStringLiteral("bad.png"), QStringLiteral("keep.dib"), QStringLiteral("keep.jpg"),
                           QStringLiteral("keep.png"),
                           QStringLiteral("photo.png"), QStringLiteral("wide.png")}));
}

TEST_F(ConvertTest, BatchTriesEveryFile)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
    ASSERT_TRUE(testimages::Palette(8, 8, 4).Save(Path("second.gif")));
    // The broken file is passed between two good ones, so second.gif shows that the batch went on
    // after the failure.
    Write(QStringLiteral("broken.png"), "broken");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const CliResult r = RunCli({QStringLiteral("convert"), QStringLiteral("-o"), Path("out"),
            QStringLiteral("--format"), QStringLiteral("bmp"), QStringLiteral("--jobs"),
            QString::fromLatin1(jobs), Path("photo.png"), Path("broken.png"), Path("second.gif")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(ErrorLines(r), 1);
        EXPECT_TRUE(r.err.contains("broken.png"));
        // Only the two good inputs have an output; broken.png must not leave even an empty
        // broken.bmp.
        EXPECT_EQ(QDir(Path("out")).entryList(QDir::Files, QDir::Name),
            QStringList({QStringLiteral("photo.bmp"), QStringLiteral("second.bmp")}));
        RasterImage second;
        ASSERT_TRUE(second.Load(Path("out/second.bmp")));
        // The palette image is made with 4 bits per pixel, and the conversion to BMP must keep
        // that depth instead of widening it.
        EXPECT_EQ(second.GetBPP(), 4);
        // Without emptying the folder, the files from the run with one job would satisfy the check
        // for the run with two. It is created again at once because -o needs an existing
        // directory, also for the run after the loop.
        QDir(Path("out")).removeRecursively();
        QDir(dir.path()).mkdir(QStringLiteral("out"));
    }
    // Without --format the outputs keep their input's extension.
    const CliResult r = RunCli({QStringLiteral("convert"), QStringLiteral("-o"), Path("out"),
        Path("photo.png"), Path("second.gif")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(Path("out")).entryList(QDir::Files, QDir::Name),
        QStringList({QStringLiteral("photo.png"), QStringLiteral("second.gif")}));
}

// A batch that would write an output over another output or over one of its
// inputs is refused before anything is written.
TEST_F(ConvertTest, BatchNeverOverwritesItsOwnFiles)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
    // It has the same file name as the fixture's photo but other contents, so the two collide only
    // when they are sent to one folder.
    ASSERT_TRUE(testimages::Noise(8, 8, 9).Save(Path("sub/photo.png")));
    const QByteArray original = Bytes(QStringLiteral("photo.png"));
    // In the first two rows both inputs map to one name, out/photo.png or out/photo.bmp. In the
    // third, photo.png would be written onto itself. In the last, the output of the first argument
    // is sub/photo.png, which is the second argument, so looking only at the inputs handled so far
    // would not be enough.
    const struct {
        const char* name;
        QStringList args;
    } cases[] = {
        {"same stem twice", {QStringLiteral("-o"), Path("out"), Path("photo.png"), Path("sub/photo.png")}},
        {"same stem, format given",
            {QStringLiteral("-o"), Path("out"), QStringLiteral("--format"), QStringLiteral("bmp"),
                Path("photo.png"), Path("sub/photo.png")}},
        {"output over an input", {QStringLiteral("-o"), dir.path(), Path("photo.png")}},
        {"output over a later input",
            {QStringLiteral("-o"), Path("sub"), Path("photo.png"), Path("sub/photo.png")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = RunCli(QStringList{QStringLiteral("convert")} + c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(ErrorLines(r), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("photo.png")) << r.err.toStdString();
        // Also checked for the rows that write elsewhere; for the first two it shows that not even
        // the first of the colliding files was written.
        EXPECT_TRUE(QDir(Path("out")).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(Bytes(QStringLiteral("photo.png")), original);
    }
}

TEST_F(ConvertTest, UsageErrors)
{
    // The first rows have no command, an unknown one, or too few or too many file names. The
    // others pair valid file names with one bad option, so the option must be the cause of the
    // refusal.
    const QStringList cases[] = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("convert")},
        {QStringLiteral("convert"), Path("photo.png")},
        {QStringLiteral("convert"), Path("photo.png"), Path("a.png"), Path("b.png")},
        {QStringLiteral("convert"), QStringLiteral("--quality"), QStringLiteral("101"), Path("photo.png"), Path("a.jpg")},
        {QStringLiteral("convert"), QStringLiteral("--quality"), QStringLiteral("high"), Path("photo.png"), Path("a.jpg")},
        {QStringLiteral("convert"), QStringLiteral("--jobs"), QStringLiteral("0"), Path("photo.png"), Path("a.jpg")},
        {QStringLiteral("convert"), QStringLiteral("--bogus"), Path("photo.png"), Path("a.png")},
        {QStringLiteral("convert"), QStringLiteral("-o"), Path("nowhere"), Path("photo.png")},
        // Options of one format with an output of another.
        {QStringLiteral("convert"), QStringLiteral("--subsampling"), QStringLiteral("444"), Path("photo.png"), Path("a.webp")},
        {QStringLiteral("convert"), QStringLiteral("--progressive"), Path("photo.png"), Path("a.png")},
        {QStringLiteral("convert"), QStringLiteral("--lossless"), Path("photo.png"), Path("a.jpg")},
    };
    for (const QStringList& args : cases) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    // One check after the loop covers all rows, since none of them may write these files and
    // nothing removes them in between.
    EXPECT_FALSE(QFile::exists(Path("a.png")));
    EXPECT_FALSE(QFile::exists(Path("a.jpg")));
    EXPECT_FALSE(QFile::exists(Path("a.webp")));

    // Help that was asked for is a success and goes to standard output, whereas the errors above
    // go to standard error.
    for (const QStringList& help : {QStringList{QStringLiteral("--help")},
             QStringList{QStringLiteral("convert"), QStringLiteral("--help")}}) {
        const CliResult r = RunCli(help);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.contains("convert"));
    }
}

TEST_F(ConvertTest, QualityPicksJpegSize)
{
    ASSERT_EQ(RunCli({QStringLiteral("convert"), QStringLiteral("--quality"), QStringLiteral("5"),
                  Path("photo.png"), Path("low.jpg")}).exitCode, 0);
    ASSERT_EQ(RunCli({QStringLiteral("convert"), QStringLiteral("--quality"), QStringLiteral("98"),
                  Path("photo.png"), Path("high.jpg")}).exitCode, 0);
    ASSERT_EQ(RunCli({QStringLiteral("convert"), Path("photo.png"), Path("default.jpg")}).exitCode, 0);
    ASSERT_EQ(RunCli({QStringLiteral("convert"), QStringLiteral("--quality"), QStringLiteral("75"),
                  Path("photo.png"), Path("q75.jpg")}).exitCode, 0);
    // Only the order of the sizes is checked, as exact sizes depend on the encoder library.
    EXPECT_LT(Bytes(QStringLiteral("low.jpg")).size(), Bytes(QStringLiteral("high.jpg")).size());
    // Equal bytes show that leaving --quality out means 75 for JPEG; a default of 74 or 76 would
    // be expected to change the file.
    EXPECT_EQ(Bytes(QStringLiteral("default.jpg")), Bytes(QStringLiteral("q75.jpg")));

    // The same option for WebP, AVIF and HEIC, each with its own default;
    // --lossless gives WebP's pixels back exactly.
    for (const char* ext : {"webp", "avif", "heic"}) {
        SCOPED_TRACE(ext);
        const QString low = QStringLiteral("low.%1").arg(QLatin1String(ext));
        const QString high = QStringLiteral("high.%1").arg(QLatin1String(ext));
        ASSERT_EQ(RunCli({QStringLiteral("convert"), QStringLiteral("--quality"), QStringLiteral("10"),
                      Path("photo.png"), Path(low)}).exitCode, 0);
        ASSERT_EQ(RunCli({QStringLiteral("convert"), QStringLiteral("--quality"), QStringLiteral("95"),
                      Path("photo.png"), Path(high)}).exitCode, 0);
        EXPECT_LT(Bytes(low).size(), Bytes(high).size());
    }
    ASSERT_EQ(RunCli({QStringLiteral("convert"), QStringLiteral("--lossless"), Path("photo.png"), Path("exact.webp")})
                  .exitCode, 0);
    RasterImage source, exact;
    ASSERT_TRUE(source.Load(Path("photo.png")));
    ASSERT_TRUE(exact.Load(Path("exact.webp")));
    // QImage treats images of different formats as unequal, and the two files may load with
    // different formats, so both are brought to RGB32 before the pixels are compared.
    EXPECT_EQ(exact.ToQImage().convertToFormat(QImage::Format_RGB32), source.ToQImage().convertToFormat(QImage::Format_RGB32));
}

// --subsampling and --progressive reach the JPEG encoder of every command
// that writes images; a mode the encoder does not have is a usage error.
TEST_F(ConvertTest, JpegOptionsReachTheFile)
{
    // Large enough for the invisible mark's 128 whole blocks.
    ASSERT_TRUE(testimages::Noise(128, 64, 3).Save(Path("photo.png")));
    // Counted in 8 x 8 blocks, the photo just saved has 16 x 8 = 128, while the fixture's 24 x 16
    // one it replaces has only 3 x 2 = 6.
    ASSERT_TRUE(testimages::Palette(8, 8, 1, 2).Save(Path("mark.bmp")));
    ASSERT_TRUE(testimages::Noise(5, 4, 9).Save(Path("logo.png")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert() replaces a key already set in the surrounding environment, so the result does not
    // depend on who runs the test.
    env.insert(QStringLiteral("IMPRIMO_KEY"), QStringLiteral("jpeg-options-key"));
    const QStringList commands[] = {
        {QStringLiteral("convert")},
        {QStringLiteral("embed"), QStringLiteral("--watermark"), Path("mark.bmp")},
        {QStringLiteral("visible"), QStringLiteral("--watermark"), Path("logo.png")},
    };
    // process is 0 for a baseline frame and 2 for a progressive one. The luma factors give the
    // subsampling: 2 x 2 is 4:2:0, 2 x 1 is 4:2:2 and 1 x 1 is 4:4:4. Without --subsampling the
    // quality decides, so 75 gives 2 x 2 and 90 gives 1 x 1. The last two rows show that an
    // explicit mode wins over a high quality.
    const struct {
        QStringList options;
        int process, lumaH, lumaV;
    } cases[] = {
        {{}, 0, 2, 2},  // quality 75: 4:2:0
        {{QStringLiteral("--quality"), QStringLiteral("90")}, 0, 1, 1},
        {{QStringLiteral("--subsampling"), QStringLiteral("444")}, 0, 1, 1},
        {{QStringLiteral("--subsampling"), QStringLiteral("422"), QStringLiteral("--quality"), QStringLiteral("95")}, 0, 2, 1},
        {{QStringLiteral("--progressive"), QStringLiteral("--subsampling"), QStringLiteral("420"),
             QStringLiteral("--quality"), QStringLiteral("98")},
            2, 2, 2},
    };
    for (const QStringList& command : commands) {
        for (const auto& c : cases) {
            SCOPED_TRACE((command + c.options).join(' ').toStdString());
            // Removed first, so that the frame read below cannot come from the case before.
            QFile::remove(Path("out.jpg"));
            const CliResult r = RunCli(command + c.options + QStringList{Path("photo.png"), Path("out.jpg")}, {}, env);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const testjpeg::Frame frame = testjpeg::ReadFrame(Bytes(QStringLiteral("out.jpg")));
            EXPECT_EQ(frame.process, c.process);
            // Three components are expected, luma and two chroma; the chroma factors stay at 1,
            // and only luma's change with the mode.
            EXPECT_EQ(frame.horizontal, (std::vector<int>{c.lumaH, 1, 1}));
            EXPECT_EQ(frame.vertical, (std::vector<int>{c.lumaV, 1, 1}));
            EXPECT_TRUE(frame.optimisedTables);
        }
        // These catch a lenient parser: a scheme that is not offered, an empty value taken as no
        // option, the spelling with colons, and a valid mode with a character after it.
        for (const char* bad : {"411", "", "4:4:4", "444x"}) {
            SCOPED_TRACE(bad);
            const CliResult r = RunCli(command + QStringList{QStringLiteral("--subsampling"), QString::fromLatin1(bad),
                                                      Path("photo.png"), Path("refused.jpg")},
                {}, env);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.err.contains("--subsampling")) << r.err.toStdString();
            // The accepted cases write out.jpg, so this name can only appear if a refused run
            // wrote it.
            EXPECT_FALSE(QFile::exists(Path("refused.jpg")));
        }
    }
}

// A save killed at any moment leaves no file behind: the encoded bytes go
// into a file that has no name until they are all written.
TEST(ConvertKilled, LeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = QDir(dir.path()).filePath(QStringLiteral("large.png"));
    // 2400 x 1600 is 3.84 million noise pixels, which compress badly, so the conversion lasts long
    // enough for a kill to land inside it.
    ASSERT_TRUE(testimages::Noise(2400, 1600, 8).Save(input));
    // The delays are in milliseconds and spread the kill over different stages of the run. How far
    // the program gets depends on the machine, so no delay is tied to one outcome.
    for (const int delay : {30, 90, 180, 300, 450}) {
        SCOPED_TRACE(delay);
        // Each delay has its own folder, so a leftover can be traced to the kill that caused it,
        // and a finished output does not hide a later failure.
        const QString outDir = QDir(dir.path()).filePath(QStringLiteral("out%1").arg(delay));
        ASSERT_TRUE(QDir().mkpath(outDir));
        QProcess process;
        // QStringLiteral takes only a string literal, so the build has to define IMPRIMO_CLI as a
        // quoted path.
        process.start(QStringLiteral(IMPRIMO_CLI),
            {QStringLiteral("convert"), input, QDir(outDir).filePath(QStringLiteral("large.bmp"))});
        // The delay has to count from a running process, not from the request to start one.
        ASSERT_TRUE(process.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(delay));
        process.kill();  // SIGKILL: no handler runs
        // The folder may only be listed once the process is gone, or it could still change while
        // it is being read. If the program had finished before the kill, the complete output is
        // there and the test still passes.
        process.waitForFinished();
        const QStringList left = QDir(outDir).entryList(QDir::Files | QDir::Hidden);
        // Either nothing, or the whole output.
        EXPECT_TRUE(left.isEmpty() || left == QStringList{QStringLiteral("large.bmp")}) << left.join(' ').toStdString();
    }
}

}  // namespace
