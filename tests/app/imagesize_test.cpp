// Sizes read from headers alone agree with what decoding gives.
#include "imagesize.h"

#include "testimages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using imprimo::RasterImage;

namespace {

// Compares ReadImageSize() with sizes known in advance, on files written to a temporary directory.
// Generated images are saved and decoded first, then a JPEG and a BMP have their bytes edited to
// form less common headers, and last come files that give no size.
TEST(ReadImageSize, AgreesWithTheDecoderForEveryFormat)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        RasterImage image;
    };
    const Case cases[] = {
        {"a.png", testimages::Noise(37, 21, 1)},
        {"b.png", testimages::Noise(5, 300, 2, true)},
        {"c.png", testimages::Palette(17, 3, 1, 3)},
        {"d.bmp", testimages::Noise(41, 19, 4)},
        {"e.bmp", testimages::Palette(9, 7, 4, 5)},
        {"f.jpg", testimages::Noise(123, 45, 6)},
        {"g.gif", testimages::Palette(64, 2, 8, 7)},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(c.image.Save(path)) << c.name;
        RasterImage decoded;
        ASSERT_TRUE(decoded.Load(path)) << c.name;
        EXPECT_EQ(imprimo::ReadImageSize(path), QSize(decoded.GetWidth(), decoded.GetHeight())) << c.name;
        // Comparing with the source image too catches a reader and a decoder that are wrong in the
        // same way.
        EXPECT_EQ(imprimo::ReadImageSize(path), QSize(c.image.GetWidth(), c.image.GetHeight())) << c.name;
    }
}

TEST(ReadImageSize, JpegFrameAfterOtherSegmentsAndTopDownBitmaps)
{
    QTemporaryDir dir;
    // A comment segment and fill bytes before the frame header.
    QFile jpeg(dir.filePath("tagged.jpg"));
    ASSERT_TRUE(testimages::Noise(30, 10, 8).Save(jpeg.fileName()));
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    QByteArray data = jpeg.readAll();
    jpeg.close();
    // Offset 2 is just past the start marker. The segment length 7 counts its own two bytes plus
    // the five of "hello", and the last FF is the fill byte. The explicit 10 is needed because the
    // literal contains a zero byte.
    data.insert(2, QByteArray("\xFF\xFE\x00\x07hello\xFF", 10));
    ASSERT_TRUE(jpeg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    jpeg.write(data);
    jpeg.close();
    EXPECT_EQ(imprimo::ReadImageSize(jpeg.fileName()), QSize(30, 10));

    // A bitmap stored top-down has a negative height in its header.
    QFile bmp(dir.filePath("down.bmp"));
    ASSERT_TRUE(testimages::Noise(6, 4, 9).Save(bmp.fileName()));
    ASSERT_TRUE(bmp.open(QIODevice::ReadWrite));
    // The height follows the 14-byte file header and 8 bytes of the info header: 14 + 8 = 22.
    bmp.seek(22);
    const qint32 negative = -4;
    bmp.write(reinterpret_cast<const char*>(&negative), 4);
    bmp.close();
    EXPECT_EQ(imprimo::ReadImageSize(bmp.fileName()), QSize(6, 4));
}

TEST(ReadImageSize, NothingForMissingShortOrForeignFiles)
{
    QTemporaryDir dir;
    EXPECT_FALSE(imprimo::ReadImageSize(dir.filePath("missing.png")).isValid());
    const QByteArray contents[] = {QByteArray(), QByteArray("BM"), QByteArray("\x89PNG\r\n\x1a\n", 8),
        QByteArray("II*\0 a TIFF header", 18), QByteArray("\xFF\xD8\xFF\xD9", 4), QByteArray("GIF89a\0\0\0\0", 10)};
    for (const QByteArray& bytes : contents) {
        QFile file(dir.filePath("x.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // QSize(0, 0) counts as valid in Qt, so the GIF entry with zero width and height passes
        // only if the reader rejects such sizes.
        EXPECT_FALSE(imprimo::ReadImageSize(file.fileName()).isValid()) << bytes.toHex().constData();
    }
}

}  // namespace
