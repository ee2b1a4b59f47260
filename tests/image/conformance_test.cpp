// The public suites: every valid PngSuite file opens and every corrupt one
// is refused without a word on stderr; BMP Suite's good files decode to
// their reference renderings, its questionable and bad ones never crash.
#include "rasterimage.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>


using namespace imprimo;

namespace {

// IMPRIMO_CONFORMANCE, else shared/conformance beside the checkout.
QDir Suites()
{
    const QByteArray env = qgetenv("IMPRIMO_CONFORMANCE");
    if (!env.isEmpty())
        return QDir(QString::fromLocal8Bit(env));
    for (const char* at : {IMPRIMO_SOURCE_DIR "/../shared/conformance", "/work/shared/conformance"})
        if (QFileInfo(QString::fromLatin1(at)).isDir())
            return QDir(QString::fromLatin1(at));
    return QDir(QStringLiteral("/nonexistent"));
}

}  // namespace

TEST(ConformanceTest, PngSuite)
{
    const QDir dir(Suites().filePath(QStringLiteral("pngsuite")));
    const QStringList files = dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        GTEST_SKIP() << "PngSuite not found (set IMPRIMO_CONFORMANCE)";
    int corrupt = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        RasterImage image;
        bool ok = false;
        const std::string printed = CaptureStderr([&] { ok = image.Load(dir.filePath(name)); });
        const bool valid = !name.startsWith(QLatin1Char('x'));
        corrupt += !valid;
        EXPECT_EQ(ok, valid);
        EXPECT_EQ(printed, "");
        if (valid) {
            EXPECT_GT(image.GetWidth(), 0);
        }
    }
    EXPECT_GT(corrupt, 10);
}

TEST(ConformanceTest, BmpSuite)
{
    const QDir dir(Suites().filePath(QStringLiteral("bmpsuite")));
    const QStringList good = QDir(dir.filePath(QStringLiteral("g"))).entryList({QStringLiteral("*.bmp")}, QDir::Files);
    if (good.isEmpty())
        GTEST_SKIP() << "BMP Suite not found (set IMPRIMO_CONFORMANCE)";
    for (const QString& name : good) {
        SCOPED_TRACE(name.toStdString());
        RasterImage image;
        QString error;
        ASSERT_TRUE(image.Load(dir.filePath(QStringLiteral("g/") + name), &error)) << error.toStdString();
        const QImage reference(dir.filePath(QStringLiteral("reference/") + QFileInfo(name).completeBaseName()
            + QStringLiteral(".png")));
        if (reference.isNull())
            continue;
        ASSERT_EQ(image.GetWidth(), reference.width());
        ASSERT_EQ(image.GetHeight(), reference.height());
        // A 16-bit image keeps five bits per channel.
        const Colour mask = image.GetBPP() == 16 ? 0xF8F8F8u : 0xFFFFFFu;
        int differ = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x) {
                const QRgb r = reference.pixel(x, y);
                differ += image.GetPixel(x, y) != (MakeColour(qRed(r), qGreen(r), qBlue(r)) & mask);
            }
        EXPECT_EQ(differ, 0);
    }
    for (const char* folder : {"q", "b"})
        for (const QString& name : QDir(dir.filePath(QLatin1String(folder))).entryList({QStringLiteral("*.bmp")}, QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            RasterImage image;
            QString error;
            const bool ok = image.Load(dir.filePath(QLatin1String(folder) + QLatin1Char('/') + name), &error);
            EXPECT_EQ(ok, !image.IsNull());
            EXPECT_EQ(ok, error.isEmpty());
        }
    RasterImage topDownRle;
    EXPECT_FALSE(topDownRle.Load(dir.filePath(QStringLiteral("b/rletopdown.bmp"))));
}
