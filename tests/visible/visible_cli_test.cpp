/*
 * Runs the visible command as a user would and checks its exit code, its error text and the pixels
 * it writes. The fixture saves a small host and a logo to a temporary directory, a test passes
 * those paths to RunCli, and the decoded output is compared with what the library makes of the
 * same images in memory. Agreement shows that the options reach the library as meant; rectangles
 * worked out by hand then check where the mark lands. A refused run must exit with 2 and leave no
 * output file behind. Tests that compare drawn text skip when the font is missing.
 */
#include "visibleembed.h"
#include "visiblemark.h"

#include "cli_runner.h"
#include "testfont.h"
#include "testimages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using imprimo::RasterImage;

namespace {

// The smallest rectangle holding every pixel that differs.
QRect Changed(const QImage& a, const QImage& b)
{
    // Starts null, and uniting a null QRect with a pixel gives that pixel, so identical images
    // return an invalid rectangle; the tiling test relies on this. The loops follow a's size, so b
    // must be at least as large.
    QRect changed;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    return changed;
}

// A file that cannot be opened reads as empty, so two missing files would compare equal. Callers
// first assert the save or the exit code that produced the file.
QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest builds a new fixture for each test, so each gets its own directory and a file left by
// one test cannot satisfy another. QTemporaryDir removes the directory when the fixture is
// destroyed.
class VisibleCli : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test starts without its two
    // input files.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(host.Save(Path("host.png")));
        ASSERT_TRUE(logo.Save(Path("logo.png")));
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // What the library makes of the host.
    QImage Expected(int position, int intensity) const
    {
        // Embedding changes the image in place, so it works on a copy and the host stays equal to
        // the saved host.png for later calls.
        RasterImage copy = host;
        // EXPECT rather than ASSERT, because a fatal assertion can return only from a function
        // without a return value.
        EXPECT_EQ(imprimo::VisibleEmbed(copy, logo, position, intensity), imprimo::VisibleStatus::Ok);
        return copy.ToQImage().convertToFormat(QImage::Format_RGB32);
    }
    // Converts to the same format as Expected does: QImage's equality also compares formats, so
    // equal pixels in different formats would count as different.
    static QImage Read(const QString& path)
    {
        RasterImage image;
        image.Load(path);
        return image.ToQImage().convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    // The sizes fix the numbers used below: Bottom Right puts the logo at (40 - 13, 30 - 9) = (27,
    // 21), and Middle Center at (20 - 6, 15 - 4) = (14, 11), each half truncated on its own.
    RasterImage host = testimages::Noise(40, 30, 31);
    RasterImage logo = testimages::Noise(13, 9, 32);
};

TEST_F(VisibleCli, PositionsByIndexOrName)
{
    struct Case {
        const char* text;
        int position;
    };
    // Positions count row by row, so 1 is top centre, 4 the middle and 8 bottom right. Names match
    // in any case, with either a space or a hyphen between the words.
    const Case cases[] = {{"8", 8}, {"Bottom Right", 8}, {"bottom-right", 8}, {"MIDDLE CENTER", 4},
        {"top-center", 1}, {"0", 0}};
    for (const Case& c : cases) {
        const QString out = Path("out.png");
        // All cases share one output path; without the removal, a run that wrote nothing could
        // pass on the file of the case before it.
        QFile::remove(out);
        const CliResult r = RunCli({"visible", "--watermark", Path("logo.png"), "--position",
            QString::fromLatin1(c.text), "--intensity", "60", Path("host.png"), out});
        ASSERT_EQ(r.exitCode, 0) << c.text << ": " << r.err.constData();
        EXPECT_TRUE(Read(out) == Expected(c.position, 60)) << c.text;
    }
    // Defaults: Top Left, intensity 0, as the dialog starts.
    const CliResult r = RunCli({"visible", "--watermark", Path("logo.png"), Path("host.png"), Path("d.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(Read(Path("d.png")) == Expected(0, 0));
}

// Each case must fail on its options alone: the host exists and is readable, and the logo is too,
// so exit code 2 can come from nothing else.
TEST_F(VisibleCli, UsageErrorsWriteNothing)
{
    const QString logoPath = Path("logo.png");
    // Besides values just out of range, such as position 9 or scale 101%, the list holds
    // combinations: no mark at all, a logo together with text, text options with a logo, a text
    // size together with a scale, and spacing without tiling. Bottom_Right fails because an
    // underscore does not stand for the space or hyphen.
    const QStringList cases[] = {
        {"--watermark", logoPath, "--position", "9"},
        {"--watermark", logoPath, "--position", "-1"},
        {"--watermark", logoPath, "--position", "middle"},
        {"--watermark", logoPath, "--position", "Bottom_Right"},
        {"--watermark", logoPath, "--intensity", "101"},
        {"--watermark", logoPath, "--intensity", "-1"},
        {"--watermark", logoPath, "--intensity", "half"},
        {"--position", "4"},
        // The mark's options.
        {"--watermark", logoPath, "--text", "A"},
        {"--intensity", "50"},
        {"--text", ""},
        {"--text", "   "},
        {"--watermark", logoPath, "--font", "DejaVu Sans"},
        {"--watermark", logoPath, "--color", "#FFFFFF"},
        {"--watermark", logoPath, "--outline", "2"},
        {"--watermark", logoPath, "--text-size", "12"},
        {"--text", "A", "--font", "No Such Family Anywhere"},
        {"--text", "A", "--text-size", "0"},
        {"--text", "A", "--text-size", "big"},
        {"--text", "A", "--text-size", "5%", "--scale", "20%"},
        {"--text", "A", "--color", "white"},
        {"--text", "A", "--color", "#FFF"},
        {"--text", "A", "--outline", "-1"},
        {"--text", "A", "--outline", "2,red"},
        {"--text", "A", "--outline", "2,#000000,#FFFFFF"},
        {"--watermark", logoPath, "--scale", "0%"},
        {"--watermark", logoPath, "--scale", "101%"},
        {"--watermark", logoPath, "--scale", "wide"},
        {"--watermark", logoPath, "--margin", "-3"},
        {"--watermark", logoPath, "--margin", "3px"},
        {"--watermark", logoPath, "--spacing", "10"},
        {"--watermark", logoPath, "--tile", "--spacing", "-1"},
        {"--watermark", logoPath, "--angle", "steep"},
        {"--watermark", logoPath, "--angle", "400"},
    };
    for (const QStringList& options : cases) {
        const CliResult r = RunCli(QStringList{"visible"} + options + QStringList{Path("host.png"), Path("out.png")});
        EXPECT_EQ(r.exitCode, 2) << options.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
        // The path is shared and not cleared between cases, so once one case writes the file, the
        // later ones fail here as well; look at the first failure.
        EXPECT_FALSE(QFile::exists(Path("out.png")));
    }
}

TEST_F(VisibleCli, WatermarkFileRules)
{
    // The extension decides, whatever the contents; upper case is accepted.
    ASSERT_TRUE(QFile::copy(Path("logo.png"), Path("logo.dib")));
    // This copy still holds PNG data. The run below must give the exact pixels of the original
    // logo, so a known extension lets the file in even when it does not name the real format.
    ASSERT_TRUE(QFile::copy(Path("logo.png"), Path("logo.JPEG")));
    CliResult r = RunCli({"visible", "--watermark", Path("logo.dib"), Path("host.png"), Path("out.png")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("Not a supported Image format")) << r.err.constData();
    EXPECT_FALSE(QFile::exists(Path("out.png")));

    r = RunCli({"visible", "--watermark", Path("logo.JPEG"), Path("host.png"), Path("out.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(Read(Path("out.png")) == Expected(0, 0));

    // A watermark that cannot be read is an error naming it, not a silent no-op.
    QFile garbage(Path("broken.png"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an image");
    // Closing flushes QFile's buffer, so the command finds the text on disk and fails on decoding
    // it, not on an empty file.
    garbage.close();
    for (const QString& bad : {Path("missing.png"), Path("broken.png")}) {
        r = RunCli({"visible", "--watermark", bad, Path("host.png"), Path("bad.png")});
        EXPECT_EQ(r.exitCode, 2);
        // The path is compared in the local 8-bit encoding, since err holds raw bytes and not a
        // QString.
        EXPECT_TRUE(r.err.contains(bad.toLocal8Bit())) << r.err.constData();
        EXPECT_FALSE(QFile::exists(Path("bad.png")));
    }
}

TEST_F(VisibleCli, WatermarkLargerThanTheHost)
{
    // Each size exceeds the 40 x 30 host by one pixel in one direction and is well inside it in
    // the other, so a check of width alone, or of area, would let one of them through.
    for (auto [w, h] : {std::pair{41, 5}, std::pair{5, 31}}) {
        ASSERT_TRUE(testimages::Noise(w, h, 4).Save(Path("big.png")));
        const CliResult r = RunCli({"visible", "--watermark", Path("big.png"), Path("host.png"), Path("out.png")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("Watermark image should be smaller than or equal to Host image in dimensions"))
            << r.err.constData();
        EXPECT_FALSE(QFile::exists(Path("out.png")));
    }
    // Exactly as large is accepted.
    ASSERT_TRUE(testimages::Noise(40, 30, 4).Save(Path("same.png")));
    const CliResult r = RunCli({"visible", "--watermark", Path("same.png"), Path("host.png"), Path("out.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

TEST_F(VisibleCli, BatchForm)
{
    // The second input has the same pixels in another lossless format, so a single expected image
    // serves for both outputs.
    ASSERT_TRUE(host.Save(Path("second.bmp")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    const CliResult r = RunCli({"visible", "--watermark", Path("logo.png"), "--position", "middle-center",
        "--intensity", "80", "--jobs", "2", "-o", Path("out"), Path("host.png"), Path("second.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QImage expected = Expected(4, 80);
    // In the batch form each output keeps its input's name inside the -o directory. With two jobs
    // the files may be handled at the same time, and neither may affect the other's pixels.
    EXPECT_TRUE(Read(Path("out/host.png")) == expected);
    EXPECT_TRUE(Read(Path("out/second.bmp")) == expected);
}

TEST_F(VisibleCli, FormatAndQualityLikeTheOtherCommands)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("png"));
    CliResult r = RunCli({"visible", "--watermark", Path("logo.png"), "--intensity", "60", "--format", "png",
        "-o", Path("png"), Path("host.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(Read(Path("png/host.png")) == Expected(0, 60));

    // The JPEG output follows --quality: a lower quality gives a smaller file.
    for (const char* quality : {"95", "20"}) {
        // The first character tells the two qualities apart: 95 goes to high.jpg and 20 to
        // low.jpg. JPEG loses detail, so the file sizes are compared and not the pixels.
        r = RunCli({"visible", "--watermark", Path("logo.png"), "--intensity", "60", "--quality", quality,
            Path("host.png"), Path(quality[0] == '9' ? "high.jpg" : "low.jpg")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }
    EXPECT_GT(QFile(Path("high.jpg")).size(), QFile(Path("low.jpg")).size());
    r = RunCli({"visible", "--watermark", Path("logo.png"), "--quality", "101", Path("host.png"), Path("x.jpg")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(QFile::exists(Path("x.jpg")));
}

TEST_F(VisibleCli, ALogoWithTransparencyGivesTheLibrarysBytes)
{
    // A round logo on a transparent background, as PNG: alpha 0 outside,
    // a soft edge, opaque inside.
    QImage round = logo.ToQImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < round.height(); ++y)
        for (int x = 0; x < round.width(); ++x) {
            // Distance from (6, 4), the middle pixel of the 13 x 9 logo.
            const double d = std::hypot(x - 6.0, y - 4.0);
            // Opaque within 3 pixels, transparent beyond 5, and a linear ramp between: at distance
            // 4 the alpha is 255 * 1 / 2, truncated to 127.
            const int alpha = d < 3 ? 255 : d > 5 ? 0 : static_cast<int>(255 * (5 - d) / 2);
            // Replaces the alpha byte and keeps the colour, also where alpha is 0, so the
            // transparent pixels still carry noise that would show if alpha were ignored.
            round.setPixel(x, y, (round.pixel(x, y) & 0xFFFFFFu) | (static_cast<QRgb>(alpha) << 24));
        }
    const RasterImage mark = RasterImage::FromQImage(round, 32);
    ASSERT_TRUE(mark.Save(Path("round.png")));
    const CliResult r = RunCli({"visible", "--watermark", Path("round.png"), "--position", "4", "--intensity",
        "75", Path("host.png"), Path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    RasterImage expected = host;
    ASSERT_EQ(imprimo::VisibleEmbed(expected, mark, 4, 75), imprimo::VisibleStatus::Ok);
    const QImage out = Read(Path("out.png"));
    EXPECT_TRUE(out == expected.ToQImage().convertToFormat(QImage::Format_RGB32));
    // The logo's transparent corner left the host as it was.
    EXPECT_EQ(out.pixel(14, 11), host.ToQImage().pixel(14, 11));
    // At Middle Center the logo starts at (14, 11), so host pixel (20, 15) is logo pixel (6, 4),
    // the opaque centre. It must change, or the unchanged corner above would prove nothing.
    EXPECT_NE(out.pixel(20, 15), host.ToQImage().pixel(20, 15));
}

TEST_F(VisibleCli, MarginMovesABottomRightMarkByExactlyM)
{
    // Host 40 x 30, logo 13 x 9: Bottom Right sits at (27, 21) without a margin.
    struct Case {
        const char* margin;
        int m;
    };
    // A percentage is taken of the host's shorter side: 10% of 30 is 3, where the width would have
    // given 4.
    for (const Case& c : {Case{"0", 0}, Case{"7", 7}, Case{"10%", 3}}) {
        const QString out = Path("margin.png");
        QFile::remove(out);
        const CliResult r = RunCli({"visible", "--watermark", Path("logo.png"), "--position", "bottom-right",
            "--margin", c.margin, "--intensity", "60", Path("host.png"), out});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        RasterImage expected = host;
        // The margin is subtracted from both coordinates, so 7 moves the logo from (27, 21) to
        // (20, 14). Giving the library the finished offset keeps its own margin handling out of
        // the expected image.
        ASSERT_EQ(imprimo::VisibleEmbedAt(expected, logo, 27 - c.m, 21 - c.m, 60), imprimo::VisibleStatus::Ok);
        const QImage marked = Read(out);
        EXPECT_TRUE(marked == expected.ToQImage().convertToFormat(QImage::Format_RGB32)) << c.margin;
        // Checks the place without relying on the library's blend: the changed pixels must span
        // exactly the 13 x 9 logo.
        EXPECT_EQ(Changed(marked, Read(Path("host.png"))), QRect(27 - c.m, 21 - c.m, 13, 9)) << c.margin;
    }
}

TEST_F(VisibleCli, ScaleGivesTheStatedWidth)
{
    RasterImage wide = testimages::Noise(200, 120, 33);
    ASSERT_TRUE(wide.Save(Path("wide.png")));
    const CliResult r = RunCli({"visible", "--watermark", Path("logo.png"), "--scale", "30%", "--position", "4",
        "--intensity", "60", Path("wide.png"), Path("scaled.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QRect logoRect = Changed(Read(Path("scaled.png")), Read(Path("wide.png")));
    // 30% of the host's width of 200 is 60. The height follows the logo's proportions, 60 * 9 / 13
    // = 41.5, so 41 and 42 both pass the check below.
    EXPECT_EQ(logoRect.width(), 60);
    EXPECT_NEAR(logoRect.height(), 60 * 9 / 13, 1);

    // The font is asked for only here, so the logo half of the test runs on machines without it.
    if (!testfont::Load())
        GTEST_SKIP() << "DejaVu Sans not found at " << testfont::kDejaVuSans;
    // On a flat background the changed pixels are those the letters touched, which makes their
    // extent measurable.
    QImage grey(200, 120, QImage::Format_RGB32);
    grey.fill(qRgb(90, 90, 90));
    ASSERT_TRUE(RasterImage::FromQImage(grey, 24).Save(Path("grey.png")));
    // The percent sign is optional for a scale: 37.5 means 37.5% of 200, a width of 75, and 50%
    // gives 100.
    for (const char* scale : {"50%", "37.5"}) {
        const CliResult t = RunCli({"visible", "--text", "Imprimo", "--scale", scale, "--intensity", "100",
            "--color", "#FFFFFF", Path("grey.png"), Path("text.png")});
        ASSERT_EQ(t.exitCode, 0) << t.err.constData();
        const QRect textRect = Changed(Read(Path("text.png")), grey);
        EXPECT_NEAR(textRect.width(), scale[0] == '5' ? 100 : 75, 1) << scale;
    }
}

TEST_F(VisibleCli, TextRendersAreDeterministicAndTheLibrarys)
{
    REQUIRE_TEST_FONT();
    RasterImage photo = testimages::Noise(160, 100, 34);
    ASSERT_TRUE(photo.Save(Path("photo.png")));
    const QStringList options = {"--text", QStringLiteral("\u00A9 2026 Name"), "--font", "DejaVu Sans", "--text-size",
        "14", "--color", "#FFEE00", "--outline", "1.5,#102030", "--position", "8", "--margin", "4%",
        "--intensity", "70"};
    for (const char* name : {"text1.png", "text2.png"}) {
        const CliResult r = RunCli(QStringList{"visible"} + options + QStringList{Path("photo.png"), Path(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }
    // Compares the encoded files and not just the pixels, so anything that varies between runs, in
    // drawing or in encoding, would show.
    EXPECT_EQ(Bytes(Path("text1.png")), Bytes(Path("text2.png")));

    // Repeats the command's options by hand; the two lists must be changed together. The font
    // family stays at its default here while the command names DejaVu Sans, so the comparison
    // needs both to lead to the same font.
    imprimo::VisibleMarkOptions mark;
    mark.useText = true;
    mark.text.text = QStringLiteral("\u00A9 2026 Name");
    // The flag tells a percentage from pixels: false makes this 14 pixels, and true makes the
    // margin below 4 percent.
    mark.text.size = imprimo::VisibleLength{14, false};
    mark.text.colour = QColor(0xFF, 0xEE, 0x00);
    mark.text.outlineWidth = 1.5;
    mark.text.outlineColour = QColor(0x10, 0x20, 0x30);
    mark.position = 8;
    mark.margin = imprimo::VisibleLength{4, true};
    imprimo::VisibleMarkPlan plan;
    // The mark is text, so an empty image stands in the logo's place. Planning takes just the
    // photo's size and returns the drawn mark with its offsets, which the embedding then uses.
    ASSERT_EQ(imprimo::VisiblePlanMark(RasterImage(), mark, 160, 100, &plan), imprimo::VisibleStatus::Ok);
    RasterImage expected = photo;
    ASSERT_EQ(imprimo::VisibleEmbedPlacements(expected, plan.mark, plan.offsets, 70), imprimo::VisibleStatus::Ok);
    const QImage out = Read(Path("text1.png"));
    EXPECT_TRUE(out == expected.ToQImage().convertToFormat(QImage::Format_RGB32));
    // Bottom right, 4 px (4 % of 100) in from both edges; only the letters changed the photo.
    const QRect placed(160 - 4 - plan.mark.GetWidth(), 100 - 4 - plan.mark.GetHeight(), plan.mark.GetWidth(),
        plan.mark.GetHeight());
    ASSERT_EQ(plan.offsets, std::vector<QPoint>{placed.topLeft()});
    const QRect changed = Changed(out, Read(Path("photo.png")));
    EXPECT_TRUE(placed.contains(changed)) << changed.x() << "," << changed.y();
    // The letters must also reach the mark's right and bottom edges to within a pixel; empty space
    // around them would make the visible margin larger than the one asked for.
    EXPECT_GE(changed.right(), placed.right() - 1);
    EXPECT_GE(changed.bottom(), placed.bottom() - 1);
}

TEST_F(VisibleCli, TiledTextAtThirtyDegreesCoversThePhoto)
{
    REQUIRE_TEST_FONT();
    QImage grey(240, 160, QImage::Format_RGB32);
    grey.fill(qRgb(70, 80, 90));
    ASSERT_TRUE(RasterImage::FromQImage(grey, 24).Save(Path("grey.png")));
    const CliResult r = RunCli({"visible", "--text", "Imprimo", "--scale", "25%", "--tile", "--angle", "30",
        "--spacing", "4", "--intensity", "90", Path("grey.png"), Path("tiled.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QImage out = Read(Path("tiled.png"));
    // Must hold before the cells are compared, because each cell is cut from the same coordinates
    // in both images.
    ASSERT_EQ(out.size(), grey.size());

    imprimo::VisibleMarkOptions mark;
    mark.useText = true;
    mark.text.text = QStringLiteral("Imprimo");
    mark.scalePercent = 25;
    mark.tile = true;
    mark.angle = 30;
    mark.spacing = imprimo::VisibleLength{4, false};
    imprimo::VisibleMarkPlan plan;
    ASSERT_EQ(imprimo::VisiblePlanMark(RasterImage(), mark, 240, 160, &plan), imprimo::VisibleStatus::Ok);
    RasterImage expected = RasterImage::FromQImage(grey, 24);
    ASSERT_EQ(imprimo::VisibleEmbedPlacements(expected, plan.mark, plan.offsets, 90), imprimo::VisibleStatus::Ok);
    EXPECT_TRUE(out == expected.ToQImage());
    // Turned, so taller than the unturned text, and no tile outside the photo.
    EXPECT_GT(plan.mark.GetHeight(), plan.mark.GetWidth() / 3);
    // Tiles may hang over the edges, which is how the corners get covered, so they need to
    // intersect the photo and not lie inside it.
    for (const QPoint& at : plan.offsets)
        EXPECT_TRUE(QRect(at, QSize(plan.mark.GetWidth(), plan.mark.GetHeight())).intersects(QRect(0, 0, 240, 160)));
    // Letters in every part of the photo, corners included.
    for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 4; ++cx)
            EXPECT_TRUE(Changed(out.copy(cx * 60, cy * 40, 60, 40), grey.copy(cx * 60, cy * 40, 60, 40)).isValid())
                << "cell " << cx << "," << cy;
}

// Marks whose size is a bomb: a tile under 16 pixels (a logo scaled to one
// pixel) and a single text too long for the photo are refused with the
// limit, before any blend, and nothing is written.
TEST_F(VisibleCli, MarksWhoseSizeIsABombAreRefused)
{
    // Kept as file bytes, so that even saving the host again with the same pixels would be
    // noticed.
    const QByteArray before = Bytes(Path("host.png"));
    // The messages tell the two limits apart: tiny tiles meet the minimum tile size, while the
    // long text meets the same size rule as an oversized logo.
    const struct {
        const char* name;
        QStringList args;
        const char* message;
    } cases[] = {
        {"one-pixel tiles", {"--watermark", Path("logo.png"), "--scale", "0.0001%", "--tile"},
            "a tile must be at least 16 pixels on its shorter side"},
        {"one-pixel text tiles", {"--text", "W", "--scale", "0.0001%", "--tile"},
            "a tile must be at least 16 pixels on its shorter side"},
        {"ten thousand letters", {"--text", QString(10000, QLatin1Char('W'))},
            "Watermark image should be smaller than or equal to Host image in dimensions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = RunCli(QStringList{"visible"} + c.args + QStringList{Path("host.png"), Path("out.png")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.constData();
        EXPECT_FALSE(QFile::exists(Path("out.png")));
        EXPECT_EQ(Bytes(Path("host.png")), before);
    }
}

}  // namespace
