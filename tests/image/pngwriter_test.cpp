// The PNG writer: every layout and awkward size decodes to the image's own
// pixels with libpng and with Qt, and the bytes do not depend on the number
// of threads or on where the strips fall.
#include "codecs.h"
#include "parallel.h"
#include "rasterimage.h"
#include "testimages.h"

#include <QBuffer>

#include <png.h>

#include <gtest/gtest.h>

#include <vector>

using namespace imprimo;

namespace {

// The image's format picks the encoder: an indexed image goes to the palette writer, where bpp
// sets the bits per index, and other formats go to the true-colour writer, which takes no bpp. A
// failed write is recorded without stopping, and whatever was written so far comes back, so the
// caller checks the length before indexing into it.
QByteArray Encode(const QImage& image, int bpp, std::size_t stripBytes)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    const bool ok = image.format() == QImage::Format_Indexed8
        ? codecs::EncodePalettePng(image, bpp, &buffer, &error, stripBytes)
        : codecs::EncodePng(image, &buffer, &error, stripBytes);
    EXPECT_TRUE(ok) << error.toStdString();
    return buffer.data();
}

// libpng's own reading, as non-premultiplied ARGB32.
QImage DecodeWithLibpng(const QByteArray& bytes)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // A failure here or below gives a null image, which differs from the expected pixels, so the
    // comparison in the test reports it.
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size())))
        return QImage();
    png.format = PNG_FORMAT_BGRA;  // QRgb's byte order on a little-endian machine
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    // libpng counts the stride in samples, which equals bytes here because a BGRA sample is one
    // byte. A positive stride puts the top row first, as QImage stores it.
    if (!png_image_finish_read(&png, nullptr, image.bits(), static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return QImage();
    }
    return image;
}

QImage WithAlpha(int w, int h, std::uint32_t seed)
{
    return testimages::Noise(w, h, seed, true).ToQImage();
}

// A palette whose entries 1 and 2 are see-through: tRNS holds three entries.
QImage TransparentPalette(int w, int h, int bpp, std::uint32_t seed)
{
    QImage image = testimages::Palette(w, h, bpp, seed).ToQImage();
    image.setColor(1, qRgba(10, 20, 30, 0));
    image.setColor(2, qRgba(200, 100, 50, 128));
    return image;
}

}  // namespace

TEST(PngWriter, DecodesAlikeEverywhere)
{
    // The last column is the colour type the PNG header must carry: 2 for RGB, 3 for a palette, 6
    // for RGB with alpha. The narrow palettes have widths that do not fill the last byte of a row,
    // for example 45 pixels of 1 bit take 5 bytes and 5 bits.
    const struct {
        const char* name;
        QImage image;
        int bpp;
        int colourType;
    } cases[] = {
        {"rgb 1 x 1", testimages::Noise(1, 1, 1).ToQImage(), 24, 2},
        {"rgb one row", testimages::Noise(301, 1, 2).ToQImage(), 24, 2},
        {"rgb one column", testimages::Noise(1, 203, 3).ToQImage(), 24, 2},
        {"rgb odd", testimages::Photo(97, 61, 4).ToQImage(), 24, 2},
        {"rgba odd", WithAlpha(53, 47, 5), 32, 6},
        {"rgba one column", WithAlpha(1, 77, 6), 32, 6},
        {"palette 1 bit", testimages::Palette(45, 19, 1, 7).ToQImage(), 1, 3},
        {"palette 4 bits", testimages::Palette(33, 21, 4, 8).ToQImage(), 4, 3},
        {"palette 8 bits", testimages::Palette(71, 13, 8, 9).ToQImage(), 8, 3},
        {"palette 1 bit one row", testimages::Palette(13, 1, 1, 10).ToQImage(), 1, 3},
        {"palette 4 bits with alpha", TransparentPalette(29, 23, 4, 14), 4, 3},
    };
    // The worker count is shared by the whole process, so the old value is read before the loops
    // change it and put back after them.
    const int threads = WorkerThreads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = c.image.convertToFormat(QImage::Format_ARGB32);
        // A strip per row, a few rows, the whole image; one thread to eight.
        for (std::size_t strip : {std::size_t(1), std::size_t(600), std::size_t(0)}) {
            // Starts afresh for each strip size: files are compared between thread counts at one
            // strip size, not between strip sizes. The list of counts must begin with 1, as that
            // run supplies the reference.
            QByteArray oneThread;
            for (int n : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << "strip " << strip << ", threads " << n);
                SetWorkerThreads(n);
                const QByteArray bytes = Encode(c.image, c.bpp, strip);
                if (n == 1) {
                    oneThread = bytes;
                } else {
                    EXPECT_EQ(bytes, oneThread);
                }
                // The signature takes 8 bytes, the IHDR length and type 8 more, width and height
                // another 8, so the bit depth is byte 24 and the colour type byte 25. The length
                // must be known before either is read.
                ASSERT_GT(bytes.size(), 26);
                EXPECT_EQ(int(uchar(bytes[25])), c.colourType);
                // PNG states the depth per sample, so 24-bit and 32-bit images both say 8, while a
                // palette image states the bits per index.
                EXPECT_EQ(int(uchar(bytes[24])), c.colourType == 3 ? c.bpp : 8);
                imprimo::RasterImage ours;
                QString why;
                EXPECT_TRUE(ours.LoadData(bytes, &why)) << why.toStdString();
                EXPECT_EQ(DecodeWithLibpng(bytes), expected);
                QImage qt;
                ASSERT_TRUE(qt.loadFromData(bytes, "PNG"));
                EXPECT_EQ(qt.convertToFormat(QImage::Format_ARGB32), expected);
            }
        }
    }
    SetWorkerThreads(threads);
}

// Saving goes through the writer and loading gives back the pixels and the
// depth; the resolution travels in pHYs.
TEST(PngWriter, SaveAndLoadRoundTrip)
{
    // The two axes differ, so a writer or reader that swapped them or used one for both would fail
    // the checks below.
    QImage photo = testimages::Photo(64, 40, 11).ToQImage();
    photo.setDotsPerMeterX(3780);
    photo.setDotsPerMeterY(2835);
    const struct {
        const char* name;
        RasterImage image;
    } cases[] = {
        {"rgb", RasterImage::FromQImage(photo, 24)},
        {"rgba", RasterImage::FromQImage(WithAlpha(31, 17, 12), 32)},
        {"palette", testimages::Palette(31, 17, 4, 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        const QImage& q = c.image.ToQImage();
        // No strip size is passed, so this runs the encoders with their default one.
        ASSERT_TRUE(q.format() == QImage::Format_Indexed8 ? codecs::EncodePalettePng(q, c.image.GetBPP(), &buffer, &error)
                                                          : codecs::EncodePng(q, &buffer, &error));
        RasterImage back;
        ASSERT_TRUE(back.LoadData(buffer.data(), &error)) << error.toStdString();
        EXPECT_EQ(back.GetBPP(), c.image.GetBPP());
        EXPECT_EQ(back.ToQImage().convertToFormat(QImage::Format_ARGB32), q.convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(back.ToQImage().dotsPerMeterX(), q.dotsPerMeterX());
        EXPECT_EQ(back.ToQImage().dotsPerMeterY(), q.dotsPerMeterY());
    }
}
