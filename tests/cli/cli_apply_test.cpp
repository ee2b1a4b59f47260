// imprimo-cli apply end to end: the same bytes as the single-image commands
// in sequence, presets, output names and clashes, failures and the summary.
#include "cli_runner.h"
#include "testimages.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using imprimo::RasterImage;

namespace {

const QByteArray kKey = "Apply-test-key";

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CliApply : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("shoot/day2"));
        QDir(m_dir.path()).mkpath(QStringLiteral("out"));
        // Each with at least the 128 whole blocks an invisible mark needs.
        ASSERT_TRUE(testimages::Photo(136, 72, 1).Save(Path("shoot/a.png")));
        ASSERT_TRUE(testimages::Photo(128, 80, 2).Save(Path("shoot/b.jpg"), nullptr, 92));
        ASSERT_TRUE(testimages::Photo(72, 136, 3).Save(Path("shoot/day2/c.png")));
        QFile notes(Path("shoot/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a photo");
        notes.close();
        ASSERT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path("mark.bmp")));
        ASSERT_TRUE(testimages::Noise(24, 16, 5).Save(Path("logo.png")));
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }

    static QProcessEnvironment Env()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IMPRIMO_KEY"), QString::fromUtf8(kKey));
        return env;
    }

    CliResult Run(const QStringList& args) const { return RunCli(args, {}, Env()); }

    // Every file under folder, as paths relative to it.
    QStringList Files(const QString& folder) const
    {
        QStringList files;
        QDirIterator it(Path(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(Path(folder)).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    QTemporaryDir m_dir;
};

}  // namespace

// The pipeline gives what the single-image commands give one after the
// other through a lossless intermediate, to the byte.
TEST_F(CliApply, SameBytesAsEmbedThenVisible)
{
    const struct {
        const char* name;
        QStringList visible;  // the visible mark's options, common to both routes
        const char* format;
        QStringList output;   // the output options
    } cases[] = {
        {"logo, PNG", {"--position", "Bottom Right", "--intensity", "40"}, "png", {}},
        {"tiled text, JPEG",
            {"--text", "Studio", "--text-size", "24", "--tile", "--angle", "30", "--intensity", "60"}, "jpg",
            {"--quality", "90", "--subsampling", "444"}},
        {"logo scaled, JPEG with copyright",
            {"--scale", "30%", "--margin", "2%", "--position", "middle-center", "--intensity", "25"}, "jpg",
            {"--quality", "80", "--copyright", "(c) Studio", "--progressive"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Path("out")).removeRecursively();
        QDir(Path("step")).removeRecursively();
        QDir().mkpath(Path("out"));
        QDir().mkpath(Path("step"));
        const bool text = c.visible.contains("--text");
        const QStringList logoForApply = text ? QStringList() : QStringList{"--logo", Path("logo.png")};
        const QStringList logoForVisible = text ? QStringList() : QStringList{"--watermark", Path("logo.png")};
        const QString format = QString::fromLatin1(c.format);

        CliResult r = Run(QStringList{"apply", "--watermark", Path("mark.bmp"), "--format", format}
            + logoForApply + c.visible + c.output + QStringList{"-o", Path("out"), Path("shoot/a.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, "1 done, 0 failed, 0 skipped\n");

        r = Run({"embed", "--watermark", Path("mark.bmp"), Path("shoot/a.png"), Path("step/a.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        r = Run(QStringList{"visible"} + logoForVisible + c.visible + c.output
            + QStringList{Path("step/a.png"), Path("step/a-final.") + format});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const QByteArray viaApply = Bytes(Path("out/a.") + format);
        ASSERT_FALSE(viaApply.isEmpty());
        EXPECT_TRUE(viaApply == Bytes(Path("step/a-final.") + format));
    }
}

TEST_F(CliApply, FoldersNamesAndSummary)
{
    CliResult r = Run({"apply", "--text", "Proof", "--format", "png", "-o", Path("out"), Path("shoot")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "2 done, 0 failed, 1 skipped\n");
    EXPECT_EQ(Files("out"), (QStringList{"a.png", "b.png"}));

    QDir(Path("out")).removeRecursively();
    QDir().mkpath(Path("out"));
    // A file given by itself keeps its name alone; subfolders keep their path.
    r = Run({"apply", "--recursive", "--text", "Proof", "-o", Path("out"), Path("shoot"), Path("logo.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "4 done, 0 failed, 1 skipped\n");
    EXPECT_EQ(Files("out"), (QStringList{"a.png", "b.jpg", "day2/c.png", "logo.png"}));

    // A file that fails is reported; the others are still written.
    QFile broken(Path("shoot/day2/broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();
    QDir(Path("out")).removeRecursively();
    QDir().mkpath(Path("out"));
    r = Run({"apply", "--recursive", "--text", "Proof", "-o", Path("out"), Path("shoot")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "3 done, 1 failed, 1 skipped\n");
    EXPECT_TRUE(r.err.contains("broken.png")) << r.err.constData();
    EXPECT_EQ(Files("out"), (QStringList{"a.png", "b.jpg", "day2/c.png"}));
}

// Every written file is read back and its mark verified: one whose mark is
// not found is counted apart, named with the likely cause, and makes the
// exit status 3; a failure (2) takes precedence.
TEST_F(CliApply, WrittenFilesWithoutTheirMarkAreCountedApart)
{
    QDir().mkpath(Path("flat"));
    QImage black(256, 128, QImage::Format_RGB32);
    black.fill(qRgb(0, 0, 0));  // no coefficient to scale
    ASSERT_TRUE(RasterImage::FromQImage(black, 24).Save(Path("flat/black.png")));
    // A sky's mark survives a lossless file only.
    ASSERT_TRUE(testimages::Sky(256, 128, 1).Save(Path("flat/photo.png")));
    const struct {
        const char* name;
        QStringList options;
        int exitCode;
        const char* summary;
        QStringList causes;  // one warning line each, in the inputs' order
    } cases[] = {
        {"flat picture, PNG", {"--format", "png"}, 3, "2 done, 1 without a verifiable mark, 0 failed, 0 skipped\n",
            {"black.png: warning: no verifiable mark in the written file (likely cause: the picture is too flat to "
             "carry the mark)"}},
        {"GIF", {"--format", "gif"}, 3, "2 done, 2 without a verifiable mark, 0 failed, 0 skipped\n",
            {"black.gif: warning: no verifiable mark in the written file (likely cause: the picture is too flat",
                "photo.gif: warning: no verifiable mark in the written file (likely cause: GIF's palette of 256 "
                "colours)"}},
        {"WebP at quality 5", {"--format", "webp", "--quality", "5"}, 3,
            "2 done, 2 without a verifiable mark, 0 failed, 0 skipped\n",
            {"black.webp: warning: no verifiable mark", "photo.webp: warning: no verifiable mark in the written file "
                                                         "(likely cause: quality 5 is too low for this picture)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Path("out")).removeRecursively();
        const CliResult r = Run(QStringList{"apply", "--watermark", Path("mark.bmp")} + c.options
            + QStringList{"-o", Path("out"), Path("flat")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        EXPECT_EQ(r.out, c.summary);
        EXPECT_EQ(r.err.count('\n'), c.causes.size()) << r.err.constData();
        for (const QString& cause : c.causes)
            EXPECT_TRUE(r.err.contains(cause.toUtf8())) << r.err.constData();
        EXPECT_EQ(Files("out").size(), 2);
    }
    // The marks of a lossless photo survive: status 0, nothing said.
    QDir(Path("out")).removeRecursively();
    CliResult r = Run({"apply", "--watermark", Path("mark.bmp"), "-o", Path("out"), Path("flat/photo.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "1 done, 0 failed, 0 skipped\n");
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    // A failed file outranks a lost mark.
    QFile broken(Path("flat/broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();
    r = Run({"apply", "--watermark", Path("mark.bmp"), "--format", "gif", "-o", Path("out"), Path("flat")});
    EXPECT_EQ(r.exitCode, 2) << r.err.constData();
    EXPECT_EQ(r.out, "2 done, 2 without a verifiable mark, 1 failed, 0 skipped\n");
}

// Outputs that would be one file are refused before anything is written,
// naming both inputs.
TEST_F(CliApply, ClashesRefusedBeforeAnyOutput)
{
    ASSERT_TRUE(testimages::Photo(40, 30, 9).Save(Path("shoot/a.jpg")));
    QDir().mkpath(Path("second/day2"));
    ASSERT_TRUE(testimages::Photo(40, 30, 8).Save(Path("second/day2/c.png")));
    const struct {
        const char* name;
        QStringList args;
        QStringList named;
    } cases[] = {
        {"same stem, one format", {"--format", "jpg", Path("shoot")}, {"shoot/a.jpg", "shoot/a.png"}},
        {"nested folders", {"--recursive", Path("shoot"), Path("shoot/day2")},
            {"shoot/day2/c.png", "shoot ", "shoot/day2 "}},
        {"two folders, one inner path", {"--recursive", Path("shoot"), Path("second")},
            {"shoot/day2/c.png", "second/day2/c.png"}},
        {"two files, one name", {Path("shoot/a.png"), Path("shoot/day2/c.png"), Path("second/day2/c.png")},
            {"shoot/day2/c.png", "second/day2/c.png"}},
        {"output is an input", {"-o", Path("shoot"), Path("shoot/a.png")}, {"shoot/a.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args{"apply", "--text", "Proof"};
        if (!c.args.contains("-o"))
            args += QStringList{"-o", Path("out")};
        const CliResult r = Run(args + c.args);
        EXPECT_EQ(r.exitCode, 2);
        for (const QString& name : c.named)
            EXPECT_TRUE(r.err.contains(Path(name).toUtf8())) << name.toStdString() << ": " << r.err.constData();
        EXPECT_TRUE(Files("out").isEmpty());
        EXPECT_TRUE(r.out.isEmpty());
    }
}

// A preset gives the bytes its command-line twin gives; relative names are
// relative to the preset's folder, and the command line wins over it.
TEST_F(CliApply, PresetAndItsCommandLineTwin)
{
    QDir().mkpath(Path("presets"));
    QFile preset(Path("presets/web.preset"));
    ASSERT_TRUE(preset.open(QIODevice::WriteOnly));
    preset.write("# web copies\n"
                 "\n"
                 "--watermark ../mark.bmp\n"
                 "   --text    Studio  Name   \n"
                 "--outline 2,#102030\n"
                 "--tile\n"
                 "--angle -20\n"
                 "--intensity 55\n"
                 "--format jpg\n"
                 "--quality 85\n"
                 "--copyright \xC2\xA9 Studio\n");
    preset.close();
    QDir().mkpath(Path("twin"));
    // The heavy tiled text over these small photos costs their invisible
    // marks at this quality (status 3): both routes say the same.
    CliResult r = Run({"apply", "--preset", Path("presets/web.preset"), "-o", Path("out"), Path("shoot")});
    ASSERT_EQ(r.exitCode, 3) << r.err.constData();
    r = Run({"apply", "--watermark", Path("mark.bmp"), "--text", "Studio  Name", "--outline", "2,#102030",
        "--tile", "--angle", "-20", "--intensity", "55", "--format", "jpg", "--quality", "85", "--copyright",
        QString::fromUtf8("\xC2\xA9 Studio"), "-o", Path("twin"), Path("shoot")});
    ASSERT_EQ(r.exitCode, 3) << r.err.constData();
    ASSERT_EQ(Files("out"), (QStringList{"a.jpg", "b.jpg"}));
    for (const QString& name : Files("out"))
        EXPECT_TRUE(Bytes(Path("out/") + name) == Bytes(Path("twin/") + name)) << name.toStdString();

    // The command line over the preset: a logo replaces its text mark.
    r = Run({"apply", "--preset", Path("presets/web.preset"), "--logo", Path("logo.png"), "--quality", "70",
        "-o", Path("out"), Path("shoot/a.png")});
    ASSERT_NE(r.exitCode, 2) << r.err.constData();
    const int presetStatus = r.exitCode;
    r = Run({"apply", "--watermark", Path("mark.bmp"), "--logo", Path("logo.png"), "--tile", "--angle", "-20",
        "--intensity", "55", "--format", "jpg", "--quality", "70", "--copyright",
        QString::fromUtf8("\xC2\xA9 Studio"), "-o", Path("twin"), Path("shoot/a.png")});
    ASSERT_EQ(r.exitCode, presetStatus) << r.err.constData();
    EXPECT_TRUE(Bytes(Path("out/a.jpg")) == Bytes(Path("twin/a.jpg")));
}

TEST_F(CliApply, BadPresetLinesNamed)
{
    const struct {
        const char* text;
        int line;
    } cases[] = {
        {"--quality 90\n--colour #FFFFFF\n", 2},
        {"# ok\n\n-o out\n", 3},
        {"--output-dir out\n", 1},
        {"--preset other.preset\n", 1},
        {"--text A\nshoot/a.png\n", 2},
        {"--strip yes\n", 1},
        {"--quality\n", 1},
        {"--quality 90\n--quality 80\n", 2},
        {"--key Secret-in-a-file\n", 1},
        {"--copyright \xFF\xFE\n", 1},
        // Values the settings refuse, at the line that gave them.
        {"# web\n--format jpg\n--quality 900\n", 3},
        {"--resize 2048\n--color red\n--text A\n", 2},
        {"--text A\n--position Nowhere\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QFile preset(Path("bad.preset"));
        ASSERT_TRUE(preset.open(QIODevice::WriteOnly | QIODevice::Truncate));
        preset.write(c.text);
        preset.close();
        const CliResult r = Run({"apply", "--preset", Path("bad.preset"), "-o", Path("out"), Path("shoot")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("%1:%2: ").arg(Path("bad.preset")).arg(c.line).toUtf8()))
            << r.err.constData();
        EXPECT_TRUE(Files("out").isEmpty());
    }
}

// A preset is a regular file of at most 1 MiB: a device, a FIFO or a
// larger file is refused at once, naming it; a bad value given on the
// command line over a good preset is the command line's error.
TEST_F(CliApply, PresetsAreBoundedRegularFiles)
{
    const QByteArray fifo = QFile::encodeName(Path("fifo.preset"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    QFile large(Path("large.preset"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    large.write("# " + QByteArray(1 << 20, 'x') + "\n");
    large.close();
    const struct {
        QString preset;
        const char* says;
    } cases[] = {
        {QStringLiteral("/dev/zero"), "not a regular file: it is a character device"},
        {Path("fifo.preset"), "not a regular file: it is a FIFO (named pipe)"},
        {Path("large.preset"), "the file is too large (more than 1 MiB)"},
        {Path("shoot"), "not a regular file: it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const CliResult r = Run({"apply", "--preset", c.preset, "-o", Path("out"), Path("shoot")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "imprimo-cli: " + c.preset.toUtf8() + ": cannot read the preset: " + c.says + "\n");
        EXPECT_TRUE(Files("out").isEmpty());
    }
    QFile good(Path("good.preset"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("--text A\n--format jpg\n");
    good.close();
    const CliResult r = Run({"apply", "--preset", Path("good.preset"), "--quality", "900", "-o", Path("out"), Path("shoot")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "imprimo-cli: --quality takes a whole number from 0 to 100\n");
}

TEST_F(CliApply, OptionErrors)
{
    const QStringList cases[] = {
        {"--text", "A", Path("shoot")},                                  // no -o
        {"--text", "A", "-o", Path("out")},                              // no input
        {"--intensity", "40", "-o", Path("out"), Path("shoot")},         // visible option, no mark
        {"--logo", Path("logo.png"), "--text", "A", "-o", Path("out"), Path("shoot")},
        {"--key-file", Path("mark.bmp"), "-o", Path("out"), Path("shoot")},  // key file, no watermark
        {"--logo", Path("notes.dib"), "-o", Path("out"), Path("shoot")},
        {"--subsampling", "444", "--format", "webp", "-o", Path("out"), Path("shoot")},
        {"--jobs", "0", "--text", "A", "-o", Path("out"), Path("shoot")},
        {"--format", "xyz", "-o", Path("out"), Path("shoot")},
    };
    for (const QStringList& args : cases) {
        const CliResult r = Run(QStringList{"apply"} + args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_TRUE(Files("out").isEmpty());
    }
}

// --logo is another name for visible's --watermark.
TEST_F(CliApply, VisibleTakesLogo)
{
    CliResult r = Run({"visible", "--logo", Path("logo.png"), "--intensity", "30", Path("shoot/a.png"),
        Path("out/logo.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = Run({"visible", "--watermark", Path("logo.png"), "--intensity", "30", Path("shoot/a.png"),
        Path("out/watermark.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(Bytes(Path("out/logo.png")) == Bytes(Path("out/watermark.png")));
    EXPECT_FALSE(Bytes(Path("out/logo.png")).isEmpty());
}

// --resize gives the long edge asked for and never enlarges; the copy
// verifies against its full-size original in the export's grid.
TEST_F(CliApply, ResizedExportVerifies)
{
    ASSERT_TRUE(testimages::Photo(320, 240, 7).Save(Path("big.png")));
    CliResult r = Run({"apply", "--resize", "256", "--watermark", Path("mark.bmp"), "--text", "Proof",
        "--intensity", "20", "--format", "png", "-o", Path("out"), Path("big.png"), Path("shoot/b.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"big.png", 256, 192}, {"b.png", 128, 80}};
    for (const auto& s : sizes) {
        RasterImage image;
        ASSERT_TRUE(image.Load(Path("out/") + s.name)) << s.name;
        EXPECT_EQ(image.GetWidth(), s.width) << s.name;
        EXPECT_EQ(image.GetHeight(), s.height) << s.name;
    }
    const QStringList verify{"extract", "--watermark", Path("mark.bmp"), "--original", Path("big.png")};
    r = Run(verify + QStringList{"--resize", "256", Path("out/big.png")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("Owner Authenticated")) << r.out.constData();
    // Another grid does not fit the copy.
    r = Run(verify + QStringList{"--resize", "250", Path("out/big.png")});
    EXPECT_EQ(r.exitCode, 2) << r.out.constData() << r.err.constData();
}

// A web copy as exported (resized to a 1000-pixel long edge, then marked,
// then a visible text, as JPEG) verifies against the full-size original with
// --align alone: the original resized onto the copy's size is compared on
// the copy's own grid. The unmarked original's web copy is not found.
TEST_F(CliApply, ThousandPixelExportVerifiesWithAlignAlone)
{
    ASSERT_TRUE(testimages::Photo(1500, 1050, 11).Save(Path("full.png")));
    CliResult r = Run({"apply", "--resize", "1000", "--watermark", Path("mark.bmp"), "--text", "Proof",
        "--intensity", "20", "--format", "jpg", "--quality", "90", "-o", Path("web"), Path("full.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    RasterImage web;
    ASSERT_TRUE(web.Load(Path("web/full.jpg")));
    ASSERT_EQ(web.GetWidth(), 1000);
    ASSERT_EQ(web.GetHeight(), 700);

    const QStringList verify{"extract", "--align", "--json", "--watermark", Path("mark.bmp"), "--original",
        Path("full.png")};
    r = Run(verify + QStringList{Path("web/full.jpg")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    const QJsonObject json = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(json.value("verdict").toString(), QStringLiteral("found-by-match")) << r.out.constData();
    EXPECT_EQ(json.value("grid").toString(), QStringLiteral("suspect")) << r.out.constData();
    EXPECT_GT(json.value("registration").toObject().value("correlation").toDouble(), 0.9) << r.out.constData();
    EXPECT_LT(json.value("false_alarm_probability").toDouble(1), 1e-12) << r.out.constData();

    r = Run({"apply", "--resize", "1000", "--format", "jpg", "--quality", "90", "-o", Path("plain"), Path("full.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = Run(verify + QStringList{Path("plain/full.jpg")});
    EXPECT_EQ(r.exitCode, 1) << r.out.constData() << r.err.constData();
}

// An output that exists is written over, left alone, kept beside a
// numbered new one, or stops the batch before anything is written; the
// summary counts what was met, and a preset may hold the choice.
TEST_F(CliApply, ExistingOutputs)
{
    const QByteArray old = "an earlier export";
    const auto seed = [this, &old] {
        QDir(Path("out")).removeRecursively();
        QDir().mkpath(Path("out"));
        QFile file(Path("out/a.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
        QFile taken(Path("out/a-2.png"));  // a numbered name taken already
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write(old);
    };
    const struct {
        const char* policy;
        int exitCode;
        const char* summary;
        QStringList files;
        bool aRewritten;
    } cases[] = {
        {nullptr, 0, "2 done, 0 failed, 1 skipped, overwritten 1\n", {"a-2.png", "a.png", "b.png"}, true},
        {"overwrite", 0, "2 done, 0 failed, 1 skipped, overwritten 1\n", {"a-2.png", "a.png", "b.png"}, true},
        {"skip", 0, "1 done, 0 failed, 1 skipped, kept 1 existing\n", {"a-2.png", "a.png", "b.png"}, false},
        {"rename", 0, "2 done, 0 failed, 1 skipped, kept 1 existing\n", {"a-2.png", "a-3.png", "a.png", "b.png"},
            false},
        {"fail", 2, "", {"a-2.png", "a.png"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy ? c.policy : "default");
        seed();
        QStringList args{"apply", "--text", "Proof", "--format", "png", "-o", Path("out"), Path("shoot")};
        if (c.policy)
            args << "--existing" << c.policy;
        const CliResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        EXPECT_EQ(r.out, c.summary);
        EXPECT_EQ(Files("out"), c.files);
        EXPECT_EQ(Bytes(Path("out/a.png")) != old, c.aRewritten);
        EXPECT_EQ(Bytes(Path("out/a-2.png")), old);
        if (c.exitCode == 2)
            EXPECT_TRUE(r.err.contains("a.png exists")) << r.err.constData();
    }
    // From a preset, and a word it does not know.
    seed();
    QFile preset(Path("skip.preset"));
    ASSERT_TRUE(preset.open(QIODevice::WriteOnly));
    preset.write("--text Proof\n--format png\n--existing skip\n");
    preset.close();
    CliResult r = Run({"apply", "--preset", Path("skip.preset"), "-o", Path("out"), Path("shoot")});
    EXPECT_EQ(r.out, "1 done, 0 failed, 1 skipped, kept 1 existing\n") << r.err.constData();
    r = Run({"apply", "--text", "Proof", "--existing", "replace", "-o", Path("out"), Path("shoot")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("--existing takes overwrite, skip, rename or fail")) << r.err.constData();
}

// --output-name names each output from its input and its size, keeps it in
// its folder, and refuses a pattern that would leave it.
TEST_F(CliApply, OutputNamePattern)
{
    CliResult r = Run({"apply", "--recursive", "--text", "Proof", "--resize", "100", "--output-name",
        "{n}-{stem}-{ext}-{width}x{height}", "-o", Path("out"), Path("shoot")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // Sorted by path: a.png (136 x 72), b.jpg (128 x 80), day2/c.png (72 x 136), each to a long side of 100.
    EXPECT_EQ(Files("out"), (QStringList{"1-a-png-100x53.png", "2-b-jpg-100x63.jpg", "day2/3-c-png-53x100.png"}));

    // The same names under --jobs.
    QDir(Path("out")).removeRecursively();
    r = Run({"apply", "--recursive", "--jobs", "3", "--text", "Proof", "--resize", "100", "--output-name",
        "{n}-{stem}-{ext}-{width}x{height}", "-o", Path("out"), Path("shoot")});
    EXPECT_EQ(Files("out"), (QStringList{"1-a-png-100x53.png", "2-b-jpg-100x63.jpg", "day2/3-c-png-53x100.png"}));

    const struct {
        const char* pattern;
        const char* said;
    } refused[] = {
        {"../{stem}", "a name cannot hold '/'"},
        {"sub/{stem}", "a name cannot hold '/'"},
        {"/tmp/{stem}", "a name cannot hold '/'"},
        {"{name}-web", "the fields are {stem}, {ext}, {width}, {height} and {n}"},
        {"{stem", "the fields are"},
        {"web", "is also the output of"},  // every photo one name: a clash
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.pattern);
        QDir(Path("out")).removeRecursively();
        r = Run({"apply", "--text", "Proof", "--format", "png", "--output-name", c.pattern, "-o", Path("out"),
            Path("shoot")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.constData();
        EXPECT_FALSE(QDir(Path("out")).exists() && !Files("out").isEmpty());
        EXPECT_FALSE(QFile::exists(m_dir.filePath("a.png")));
    }
}
