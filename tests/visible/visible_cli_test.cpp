#include "visibleembed.h"

#include "cli_runner.h"
#include "testimages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using imprimo::RasterImage;

namespace {

class VisibleCli : public ::testing::Test {
protected:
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
        RasterImage copy = host;
        EXPECT_EQ(imprimo::VisibleEmbed(copy, logo, position, intensity), imprimo::VisibleStatus::Ok);
        return copy.ToQImage().convertToFormat(QImage::Format_RGB32);
    }
    static QImage Read(const QString& path)
    {
        RasterImage image;
        image.Load(path);
        return image.ToQImage().convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    RasterImage host = testimages::Noise(40, 30, 31);
    RasterImage logo = testimages::Noise(13, 9, 32);
};

TEST_F(VisibleCli, PositionsByIndexOrName)
{
    struct Case {
        const char* text;
        int position;
    };
    const Case cases[] = {{"8", 8}, {"Bottom Right", 8}, {"bottom-right", 8}, {"MIDDLE CENTER", 4},
        {"top-center", 1}, {"0", 0}};
    for (const Case& c : cases) {
        const QString out = Path("out.png");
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

TEST_F(VisibleCli, UsageErrorsWriteNothing)
{
    const QString logoPath = Path("logo.png");
    const QStringList cases[] = {
        {"--watermark", logoPath, "--position", "9"},
        {"--watermark", logoPath, "--position", "-1"},
        {"--watermark", logoPath, "--position", "middle"},
        {"--watermark", logoPath, "--position", "Bottom_Right"},
        {"--watermark", logoPath, "--intensity", "101"},
        {"--watermark", logoPath, "--intensity", "-1"},
        {"--watermark", logoPath, "--intensity", "half"},
        {"--position", "4"},
    };
    for (const QStringList& options : cases) {
        const CliResult r = RunCli(QStringList{"visible"} + options + QStringList{Path("host.png"), Path("out.png")});
        EXPECT_EQ(r.exitCode, 2) << options.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_FALSE(QFile::exists(Path("out.png")));
    }
}

TEST_F(VisibleCli, WatermarkFileRules)
{
    // The extension decides, whatever the contents; upper case is accepted.
    ASSERT_TRUE(QFile::copy(Path("logo.png"), Path("logo.tif")));
    ASSERT_TRUE(QFile::copy(Path("logo.png"), Path("logo.JPEG")));
    CliResult r = RunCli({"visible", "--watermark", Path("logo.tif"), Path("host.png"), Path("out.png")});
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
    garbage.close();
    for (const QString& bad : {Path("missing.png"), Path("broken.png")}) {
        r = RunCli({"visible", "--watermark", bad, Path("host.png"), Path("bad.png")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(bad.toLocal8Bit())) << r.err.constData();
        EXPECT_FALSE(QFile::exists(Path("bad.png")));
    }
}

TEST_F(VisibleCli, WatermarkLargerThanTheHost)
{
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
    ASSERT_TRUE(host.Save(Path("second.bmp")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    const CliResult r = RunCli({"visible", "--watermark", Path("logo.png"), "--position", "middle-center",
        "--intensity", "80", "--jobs", "2", "-o", Path("out"), Path("host.png"), Path("second.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QImage expected = Expected(4, 80);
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
            const double d = std::hypot(x - 6.0, y - 4.0);
            const int alpha = d < 3 ? 255 : d > 5 ? 0 : static_cast<int>(255 * (5 - d) / 2);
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
    EXPECT_NE(out.pixel(20, 15), host.ToQImage().pixel(20, 15));
}

}  // namespace
