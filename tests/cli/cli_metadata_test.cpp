// A photo's metadata through convert, embed and visible: kept, stripped or
// given a copyright; an EXIF orientation that makes every command work on
// the upright image, extract included.
#include "cli_runner.h"
#include "hostilefiles.h"
#include "metadatafixtures.h"
#include "rasterimage.h"
#include "testimages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace imprimo;
using namespace metadatafixtures;

namespace {

// Runs the command line program on small generated pictures and reads back the metadata of what it
// wrote. The fixture gives each test a temporary folder of its own, holding plain and
// metadata-carrying photos and two marks, and every test builds its file names, arguments and key
// from the fixture's helpers. Results are judged by exit code, by the text on standard error, by
// pixels, and by comparing the fields read back with an expected set, where an empty mismatch text
// means agreement. Embedding and extracting must run with the same key and the same mark, so both
// take the environment from one helper.
class CliMetadata : public ::testing::Test {
protected:
    // A failed assertion in here makes GoogleTest skip the test body, so the tests can rely on
    // these files without checking for them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The photo is built from the bytes of the plain file instead of being saved a second
        // time, so that metadata is what sets the two apart.
        for (const char* ext : {"jpg", "png"}) {
            const QString plain = Path(QStringLiteral("plain.") + QLatin1String(ext));
            ASSERT_TRUE(testimages::Noise(128, 96, 1).Save(plain, nullptr, 95));
            ASSERT_TRUE(WriteFile(Path(QStringLiteral("photo.") + QLatin1String(ext)), WithMetadata(ReadFile(plain))));
        }
        ASSERT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path("mark.bmp")));
        ASSERT_TRUE(testimages::Noise(13, 9, 32).Save(Path("logo.png")));
    }

    // Builds a name and nothing more: the file need not exist. The name must be relative to the
    // temporary folder.
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Path(const char* name) const { return Path(QString::fromLatin1(name)); }

    // The command's own options before INPUT OUTPUT.
    QStringList Command(const QString& command) const
    {
        // The two marking commands take different marks: embed gets the two-level palette bitmap,
        // visible gets the logo with a fixed intensity.
        if (command == QLatin1String("embed"))
            return {command, QStringLiteral("--watermark"), Path("mark.bmp")};
        if (command == QLatin1String("visible"))
            return {command, QStringLiteral("--watermark"), Path("logo.png"), QStringLiteral("--intensity"),
                QStringLiteral("40")};
        // Any other command, which here means convert, has no options of its own, so the caller
        // appends straight after its name.
        return {command};
    }

    // Starts from the inherited environment so that the child process keeps its search paths and
    // locale, and adds the key on top.
    static QProcessEnvironment Env()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IMPRIMO_KEY"), QStringLiteral("Secret-key-42"));
        return env;
    }

    QTemporaryDir m_dir;
};

TEST_F(CliMetadata, EveryCommandKeepsStripsOrSetsThem)
{
    const QString copyright = QStringLiteral("(c) 2026 Imprimo Tests");
    const struct {
        const char* name;
        QStringList options;
    } variants[] = {
        {"kept", {}},
        {"--strip", {QStringLiteral("--strip")}},
        {"--copyright", {QStringLiteral("--copyright"), copyright}},
    };
    // Three commands, two input formats, two output formats and three variants make 36 runs.
    for (const char* command : {"convert", "embed", "visible"}) {
        for (const char* from : {"jpg", "png"}) {
            for (const char* to : {"jpg", "png"}) {
                for (const auto& v : variants) {
                    SCOPED_TRACE(std::string(command) + " " + from + " -> " + to + ", " + v.name);
                    // The 36 runs share two output names, so each run overwrites what an earlier
                    // one left.
                    const QString output = Path(QStringLiteral("out.") + QLatin1String(to));
                    const CliResult r = RunCli(Command(QLatin1String(command)) + v.options
                            + QStringList{Path(QStringLiteral("photo.") + QLatin1String(from)), output},
                        QByteArray(), Env());
                    // Must stop the test: after a failed run the output name may still hold the
                    // picture of an earlier run, and the checks below would judge that one.
                    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

                    const Found found = ReadBackFile(output);
                    const bool strip = v.options.contains(QStringLiteral("--strip"));
                    if (strip) {
                        EXPECT_TRUE(found.exif.empty());
                        EXPECT_TRUE(found.xmp.empty());
                        EXPECT_TRUE(found.iptc.empty());
                        // Stripping takes the colour profile as well, not just the descriptive
                        // blocks.
                        EXPECT_TRUE(found.icc.isEmpty());
                        continue;
                    }
                    // The expectation is the fixture's own set with a few fields replaced. The
                    // pixel dimensions are those of the 128 x 96 picture, which none of the three
                    // commands resizes.
                    Fields exif = kExif;
                    exif["Exif.Photo.PixelXDimension"] = "128";
                    exif["Exif.Photo.PixelYDimension"] = "96";
                    if (!v.options.isEmpty())  // --copyright
                        exif["Exif.Image.Copyright"] = copyright.toStdString();
                    EXPECT_EQ(Mismatch(found.exif, exif), "");
                    // An embedded thumbnail must be absent even where all the other metadata is
                    // kept.
                    EXPECT_FALSE(found.thumbnail);
                    Fields xmp = kXmp;
                    // The rights property is a language alternative, so it reads back with its
                    // language in front: lang="x-default" (c) 2026 Imprimo Tests.
                    if (!v.options.isEmpty())
                        xmp["Xmp.dc.rights"] = "lang=\"x-default\" " + copyright.toStdString();
                    EXPECT_EQ(Mismatch(found.xmp, xmp), "");
                    EXPECT_EQ(found.icc, Icc());
                    // IPTC is compared for JPEG outputs only. The conversion to std::string makes
                    // this a comparison of text and not of two pointers.
                    if (std::string(to) == "jpg") {
                        EXPECT_EQ(Mismatch(found.iptc, kIptc), "");
                    }
                }
            }
        }
    }
}

TEST_F(CliMetadata, BatchOnSeveralThreadsKeepsEachFilesOwn)
{
    QStringList args{QStringLiteral("convert"), QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("--format"),
        QStringLiteral("png"), QStringLiteral("-o"), Path("out")};
    // The command gets an output folder that already exists.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("out")));
    // Six files for three jobs, so there is more work than threads. The inputs are copies of one
    // photo, which lets one expected set serve them all.
    for (int i = 0; i < 6; ++i) {
        const QString input = Path(QStringLiteral("batch%1.jpg").arg(i));
        ASSERT_TRUE(QFile::copy(Path("photo.jpg"), input));
        args << input;
    }
    // No key is passed here, since convert makes no mark.
    const CliResult r = RunCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (int i = 0; i < 6; ++i) {
        // An output takes the base name of its input and the extension of the chosen format:
        // batch0.jpg becomes out/batch0.png.
        const Found found = ReadBackFile(Path(QStringLiteral("out/batch%1.png").arg(i)));
        EXPECT_EQ(Mismatch(found.exif, kExif), "") << i;
        EXPECT_EQ(Mismatch(found.xmp, kXmp), "") << i;
    }
}

// GIF and BMP hold no metadata: the save goes on and says, in one warning
// line, what the output could not keep.
TEST_F(CliMetadata, GifAndBmpOutputsSayTheyDropMetadata)
{
    for (const char* to : {"out.gif", "out.bmp"}) {
        const CliResult r = RunCli({QStringLiteral("convert"), QStringLiteral("--copyright"), QStringLiteral("me"),
            Path("photo.jpg"), Path(to)});
        EXPECT_EQ(r.exitCode, 0) << to << r.err.toStdString();
        // Counting line ends pins the output to a single line; a second warning would make it 2.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("warning: Saving as") && r.err.contains("keeps no metadata")) << r.err.toStdString();
        // Losing the metadata must not cost the picture, so the output has to load.
        EXPECT_TRUE(RasterImage().Load(Path(to))) << to;
    }
}

TEST_F(CliMetadata, TurnedPhotoIsMarkedAndVerifiedUpright)
{
    // Stored 128 x 96, shown 96 x 128.
    Extras extras;
    extras.orientation = 6;
    ASSERT_TRUE(WriteFile(Path("turned.jpg"), WithMetadata(ReadFile(Path("plain.jpg")), extras)));
    RasterImage plain;
    ASSERT_TRUE(plain.Load(Path("plain.jpg")));

    // PNG loses nothing, so the upright pixels can be compared for equality with those decoded
    // from the plain JPEG.
    CliResult r = RunCli({QStringLiteral("convert"), Path("turned.jpg"), Path("upright.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    RasterImage upright;
    ASSERT_TRUE(upright.Load(Path("upright.png")));
    ASSERT_EQ(QSize(upright.GetWidth(), upright.GetHeight()), QSize(96, 128));
    // Orientation 6: the stored image's first column is the top row.
    EXPECT_EQ(upright.GetPixel(0, 0), plain.GetPixel(0, 95));
    // In general upright (x, y) is stored (y, 95 - x): x = 95, y = 0 gives (0, 0), and x = 95, y =
    // 127 gives (127, 0). Three corners are enough to tell this turn from a mirrored one or a turn
    // the other way.
    EXPECT_EQ(upright.GetPixel(95, 0), plain.GetPixel(0, 0));
    EXPECT_EQ(upright.GetPixel(95, 127), plain.GetPixel(127, 0));
    // With the pixels already turned, the tag has to go back to 1, or a viewer would turn the
    // picture again. The recorded dimensions swap along with the sides.
    EXPECT_EQ(Mismatch(ReadBackFile(Path("upright.png")).exif,
                  {{"Exif.Image.Orientation", "1"}, {"Exif.Photo.PixelXDimension", "96"},
                      {"Exif.Photo.PixelYDimension", "128"}}),
        "");

    // The mark goes into the upright pixels, and extract opens the turned
    // original upright too: the two agree.
    r = RunCli({QStringLiteral("embed"), QStringLiteral("--watermark"), Path("mark.bmp"), Path("turned.jpg"),
                   Path("marked.png")},
        QByteArray(), Env());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = RunCli({QStringLiteral("extract"), QStringLiteral("--original"), Path("turned.jpg"), QStringLiteral("--watermark"),
                   Path("mark.bmp"), Path("marked.png")},
        QByteArray(), Env());
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

// A shared-value EXIF block and a many-property XMP packet cost a warning
// line naming the file, not gigabytes, minutes or the image; the input is
// left as it was.
TEST_F(CliMetadata, BlocksOverTheirBoundsAreWarnedOfAndLeftOut)
{
    const QByteArray png = ReadFile(Path("plain.png"));
    // Each warning is the text that follows the file's path. The second ends within the number, so
    // any count that begins with 200, such as 20000, matches.
    const struct {
        const char* name;
        QByteArray file;
        const char* warning;
    } cases[] = {
        {"shared.png", hostile::WithPngChunk(png, "eXIf", hostile::SharedValueExif(16, 256, 200 * 1024)),
            ": warning: EXIF left out: its entries point at "},
        {"properties.png", hostile::WithPngChunk(png, "iTXt", hostile::XmpText(hostile::ManyPropertyXmp(20000))),
            ": warning: XMP left out: the packet has 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = Path(c.name);
        ASSERT_TRUE(WriteFile(input, c.file));
        for (const char* command : {"convert", "embed"}) {
            const QString output = Path("bounded.jpg");
            const CliResult r = RunCli(Command(QLatin1String(command)) + QStringList{input, output}, QByteArray(), Env());
            EXPECT_EQ(r.exitCode, 0) << command << r.err.toStdString();
            // Matching from the start of the output also proves that nothing was printed ahead of
            // the warning.
            EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + input.toUtf8() + c.warning)) << command << r.err.toStdString();
            EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
            EXPECT_EQ(ReadFile(input), c.file);
            const Found found = ReadBackFile(output);
            // Each count is 0 or more, so a sum of 0 means that neither block's field got through.
            EXPECT_EQ(found.exif.count("Exif.Image.Orientation") + found.xmp.count("Xmp.xmp.P0"), 0u);
        }
    }
}

// A PNG turned by its eXIf opens upright in every command: its JPEG copy
// is not turned again, and a mark made in it is found against the PNG.
TEST_F(CliMetadata, TurnedPngIsUprightInEveryCommand)
{
    ASSERT_TRUE(WriteFile(Path("turned.png"),
        hostile::WithPngChunk(ReadFile(Path("plain.png")), "eXIf", hostile::OrientationExif({6}))));
    CliResult r = RunCli({QStringLiteral("convert"), Path("turned.png"), Path("turned-copy.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Converting the copy once more shows whether it still asks for a turn: a leftover orientation
    // of 6 would bring the size back to 128 x 96.
    r = RunCli({QStringLiteral("convert"), Path("turned-copy.jpg"), Path("back.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    RasterImage back;
    ASSERT_TRUE(back.Load(Path("back.png")));
    EXPECT_EQ(QSize(back.GetWidth(), back.GetHeight()), QSize(96, 128));

    r = RunCli({QStringLiteral("embed"), QStringLiteral("--watermark"), Path("mark.bmp"), Path("turned.png"),
                   Path("marked.jpg")},
        QByteArray(), Env());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The original is given as the turned PNG and the suspect is an upright JPEG, so the sizes
    // agree only if extract turns the original on opening.
    r = RunCli({QStringLiteral("extract"), QStringLiteral("--original"), Path("turned.png"), QStringLiteral("--watermark"),
                   Path("mark.bmp"), Path("marked.jpg")},
        QByteArray(), Env());
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

}  // namespace
