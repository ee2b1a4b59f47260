// The JPEG quality read back from a file's quantisation tables.
#include "hostilefiles.h"
#include "jpegquality.h"
#include "rasterimage.h"
#include "testfiles.h"
#include "testimages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace imprimo;

namespace {

using hostile::Segment;

// A DQT body with one table: id, precision, 64 values in zig-zag order.
QByteArray Dqt(int id, bool sixteenBit, const std::array<int, 64>& zigzag)
{
    QByteArray body;
    body.append(char((sixteenBit ? 0x10 : 0) | id));
    for (int v : zigzag) {
        if (sixteenBit)
            body.append(char(v >> 8));
        body.append(char(v & 0xFF));
    }
    return Segment(0xDB, body);
}

const QByteArray kSoi("\xFF\xD8", 2);
const QByteArray kSos = Segment(0xDA, QByteArray(10, '\0'));

}  // namespace

// Written by the application's own encoder at a known quality, read back exactly.
TEST(JpegQuality, ReadsBackTheQualityTheFileWasWrittenAt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RasterImage image = testimages::Noise(64, 48);
    for (int quality : {1, 10, 25, 50, 51, 75, 90, 95, 100}) {
        const QString path = dir.filePath(QStringLiteral("q%1.jpg").arg(quality));
        ASSERT_TRUE(image.Save(path, nullptr, quality));
        EXPECT_EQ(EstimateJpegQualityOfFile(path), quality) << quality;
        EXPECT_EQ(EstimateJpegQuality(ReadAll(path)), quality) << quality;
    }
}

TEST(JpegQuality, HandMadeTables)
{
    // Every luminance value 2: 16-bit and 8-bit tables alike read as the
    // quality whose scaled table is nearest (a flat table is near 97).
    std::array<int, 64> flat;
    flat.fill(2);
    const int eight = EstimateJpegQuality(kSoi + Dqt(0, false, flat) + kSos);
    EXPECT_EQ(EstimateJpegQuality(kSoi + Dqt(0, true, flat) + kSos), eight);
    EXPECT_GE(eight, 90);
    // All ones is what quality 100 writes.
    std::array<int, 64> ones;
    ones.fill(1);
    EXPECT_EQ(EstimateJpegQuality(kSoi + Dqt(0, false, ones) + Dqt(1, false, ones) + kSos), 100);
    // Tables after 100 kB of metadata are still found in a file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("exif.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray data = kSoi;
    for (int i = 0; i < 2; ++i)
        data += Segment(0xE1, QByteArray(60000, 'x'));
    file.write(data + Dqt(0, false, ones) + kSos);
    file.close();
    EXPECT_EQ(EstimateJpegQualityOfFile(path), 100);
}

TEST(JpegQuality, NoTablesNoQuality)
{
    EXPECT_EQ(EstimateJpegQuality(QByteArray()), -1);
    EXPECT_EQ(EstimateJpegQuality(QByteArray("\x89PNG\r\n\x1a\n", 8)), -1);
    EXPECT_EQ(EstimateJpegQuality(kSoi + kSos), -1);
    // Only a chrominance table: no luminance to judge by.
    std::array<int, 64> ones;
    ones.fill(1);
    EXPECT_EQ(EstimateJpegQuality(kSoi + Dqt(1, false, ones) + kSos), -1);
    // A segment cut short, or a file that is not there.
    EXPECT_EQ(EstimateJpegQuality(kSoi + Dqt(0, false, ones).left(30)), -1);
    EXPECT_EQ(EstimateJpegQualityOfFile(QStringLiteral("/nonexistent/x.jpg")), -1);
}
