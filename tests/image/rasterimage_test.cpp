/*
 * Checks loading, saving and pixel access of raster images through real files and through byte
 * strings built by hand. Most tests make an image with a seeded generator, save it to a temporary
 * directory, load it back and compare pixels, depth and colour table. The header builders further
 * down write BMP and PNG bytes field by field, so a test can state one wrong value and expect a
 * failed load with a reason and an empty image. Other tests cover shared pixel memory: writing to
 * one image, or giving up its rows during a save, must leave its copies as they were.
 */
#include "rasterimage.h"
#include "hostilefiles.h"
#include "testfiles.h"
#include "testimages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <vector>

using namespace imprimo;

namespace {

// Compares colours without alpha, since GetPixel leaves it out; tests that care about alpha look
// at the QImage. The loops follow the size of a, so b must be at least as large.
int CountDifferentPixels(const RasterImage& a, const RasterImage& b)
{
    int diff = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            diff += a.GetPixel(x, y) != b.GetPixel(x, y);
    return diff;
}

// The width of 13 is chosen to end rows awkwardly: 1-bit rows need 13 bits and 4-bit rows six and
// a half bytes, and a 24-bit BMP row of 39 bytes needs one byte of padding. The alpha flag has an
// effect only above 16 bits.
RasterImage MakeImage(int bpp, bool alpha = false)
{
    if (bpp <= 8)
        return testimages::Palette(13, 7, bpp, 5);
    if (bpp == 16) {
        // 16-bit pixels hold five bits per channel.
        RasterImage image = testimages::Noise(13, 7, 9);
        // The conversion has already dropped the low bits of the noise when the image is returned,
        // so a later round trip can be compared exactly.
        QImage q = image.ToQImage();
        return RasterImage::FromQImage(q, 16);
    }
    return testimages::Noise(13, 7, 3, alpha);
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty directory, and
// QTemporaryDir removes it with its files when the fixture goes.
class RasterImageTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(RasterImageTest, EmptyImageReportsNothing)
{
    RasterImage image;
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetBPP(), 0);
    // A refused save must not leave an empty file behind, hence the check that nothing exists at
    // the path.
    EXPECT_FALSE(image.Save(Path("x.png")));
    EXPECT_FALSE(QFile::exists(Path("x.png")));
}

// Every depth through every format: lossless formats keep the pixels, and the
// depth is what the format can hold.
TEST_F(RasterImageTest, RoundTripKeepsPixelsAndDepth)
{
    // The columns after the extension are what must come back. PNG has no five-bit channels, so 16
    // bits return as 24. The 24-bit GIF stays exact because 13 x 7 is 91 pixels, and so at most 91
    // colours, which fit a table of 256.
    const struct {
        int bpp;
        bool alpha;
        const char* ext;
        int depthBack;
        bool alphaBack;
    } cases[] = {
        {1, false, "bmp", 1, false},
        {1, false, "png", 1, false},
        {1, false, "gif", 1, false},
        {4, false, "bmp", 4, false},
        {4, false, "png", 4, false},
        {4, false, "gif", 4, false},
        {8, false, "bmp", 8, false},
        {8, false, "png", 8, false},
        {8, false, "gif", 8, false},
        {16, false, "bmp", 16, false},
        {16, false, "png", 24, false},
        {24, false, "bmp", 24, false},
        {24, false, "png", 24, false},
        {24, false, "gif", 8, false},  // fewer than 256 colours: exact palette
        {32, true, "bmp", 32, true},
        {32, true, "png", 32, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bits to " << c.ext);
        const RasterImage image = MakeImage(c.bpp, c.alpha);
        ASSERT_EQ(image.GetBPP(), c.bpp);
        const QString path = Path(QStringLiteral("rt.%1").arg(QLatin1String(c.ext)));
        QString error;
        ASSERT_TRUE(image.Save(path, &error)) << error.toStdString();
        RasterImage back;
        ASSERT_TRUE(back.Load(path, &error)) << error.toStdString();
        EXPECT_EQ(back.GetWidth(), 13);
        EXPECT_EQ(back.GetHeight(), 7);
        EXPECT_EQ(back.GetBPP(), c.depthBack);
        EXPECT_EQ(back.HasAlpha(), c.alphaBack);
        EXPECT_EQ(CountDifferentPixels(image, back), 0);
        // The 24-bit image saved as GIF comes back with a colour table but had none to begin with,
        // so tables are compared only when both sides have one.
        if (c.bpp <= 8 && c.depthBack <= 8) {
            EXPECT_EQ(back.ColourTable(), image.ColourTable());
        }
        // The count above ignores alpha, so here the full ARGB values are compared.
        if (c.alphaBack) {
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 13; ++x)
                    ASSERT_EQ(back.ToQImage().pixel(x, y), image.ToQImage().pixel(x, y));
        }
    }
}

TEST_F(RasterImageTest, JpegRoundTripIsCloseAndTrueColour)
{
    // A smooth gradient, which JPEG keeps closely. The factors hold the channels in range: 63 * 4
    // is 252 and 47 * 5 is 235.
    QImage q(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < q.height(); ++y)
        for (int x = 0; x < q.width(); ++x)
            q.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    for (int bpp : {24, 32}) {
        // The 32-bit source is opaque, as it is converted from RGB32. JPEG stores no alpha, so
        // both depths must return as 24 bits without it.
        const RasterImage image = RasterImage::FromQImage(
            bpp == 32 ? q.convertToFormat(QImage::Format_ARGB32) : q, bpp);
        const QString path = Path(QStringLiteral("g.jpg"));
        ASSERT_TRUE(image.Save(path));
        RasterImage back;
        ASSERT_TRUE(back.Load(path));
        EXPECT_EQ(back.GetBPP(), 24);
        EXPECT_FALSE(back.HasAlpha());
        double total = 0;
        for (int y = 0; y < q.height(); ++y)
            for (int x = 0; x < q.width(); ++x) {
                const Colour a = image.GetPixel(x, y);
                const Colour b = back.GetPixel(x, y);
                total += std::abs(RedOf(a) - RedOf(b)) + std::abs(GreenOf(a) - GreenOf(b))
                    + std::abs(BlueOf(a) - BlueOf(b));
            }
        // The mean error per channel must stay under 3 of 255 levels. With 64 x 48 pixels of three
        // channels that is 9216 values, so the total must be below 27648.
        EXPECT_LT(total / (q.width() * q.height() * 3), 3.0);
    }
}

// Noise compresses badly, so the quality setting shows clearly in the file size. The last check
// pins the default quality to 75 by comparing whole files, which works because encoding the same
// pixels with the same settings gives the same bytes.
TEST_F(RasterImageTest, JpegQualityChangesTheEncoding)
{
    const RasterImage image = testimages::Noise(32, 32, 4);
    ASSERT_TRUE(image.Save(Path("low.jpg"), nullptr, 10));
    ASSERT_TRUE(image.Save(Path("high.jpg"), nullptr, 95));
    ASSERT_TRUE(image.Save(Path("default.jpg")));
    ASSERT_TRUE(image.Save(Path("q75.jpg"), nullptr, 75));
    EXPECT_LT(ReadAll(Path("low.jpg")).size(), ReadAll(Path("high.jpg")).size());
    EXPECT_EQ(ReadAll(Path("default.jpg")), ReadAll(Path("q75.jpg")));
}

// An image dropped after its save gives its rows to the JPEG encoder as it
// reads them: back to the system, or, when the image came from a decoder's
// large aligned memory, to hold the encoder's coefficients. The file is the
// same either way, the rows read no longer hold the pixels, and an image
// whose pixels another copy shares keeps them.
TEST_F(RasterImageTest, JpegOfAnImageDroppedAfterItIsTheSameFile)
{
    const RasterImage made = testimages::Photo(1024, 1536, 7);  // 6 MiB of rows
    ASSERT_TRUE(testimages::Photo(2048, 1536, 8).Save(Path("large.png")));  // 12 MiB decoded
    RasterImage decoded;
    ASSERT_TRUE(decoded.Load(Path("large.png")));
    // The same steps run for an image built in memory and for one that came out of the PNG
    // decoder, as their pixels live in different kinds of memory.
    for (const RasterImage* original : {&made, static_cast<const RasterImage*>(&decoded)}) {
        SCOPED_TRACE(original->GetWidth());
        // The deep copy matters: a plain copy would share the pixels, and the comparisons below
        // need a reference that no save can reach.
        const RasterImage pristine = RasterImage::FromQImage(original->ToQImage().copy(), original->GetBPP());
        SaveOptions options;
        options.jpegQuality = 90;
        ASSERT_TRUE(original->Save(Path("kept.jpg"), options));
        SaveOptions dropping = options;
        dropping.imageDroppedAfter = true;

        // This copy still shares its pixels with the original, so the save may not give up the
        // rows even though the option is set.
        RasterImage shared = *original;
        ASSERT_TRUE(shared.Save(Path("shared.jpg"), dropping));
        EXPECT_EQ(ReadAll(Path("shared.jpg")), ReadAll(Path("kept.jpg")));
        EXPECT_EQ(CountDifferentPixels(shared, pristine), 0);

        RasterImage own = *original;
        // Gives this copy pixels of its own. Without it the memory would still be shared, the save
        // would keep the rows, and the check that they are gone would fail.
        own.PrepareWrite();
        ASSERT_TRUE(own.Save(Path("dropped.jpg"), dropping));
        EXPECT_EQ(ReadAll(Path("dropped.jpg")), ReadAll(Path("kept.jpg")));
        // Whole pages only: a row past the first page of the pixels.
        int kept = 0;
        // Row 100 starts 409600 bytes into the pixels at width 1024, well past the first page.
        for (int x = 0; x < own.GetWidth(); ++x)
            kept += own.GetPixel(x, 100) == pristine.GetPixel(x, 100);
        // Some pixels may match by chance, so up to an eighth of the row is tolerated: fewer than
        // 128 of 1024, or 256 of 2048.
        EXPECT_LT(kept, own.GetWidth() / 8);
        EXPECT_EQ(CountDifferentPixels(*original, pristine), 0);
    }
}

// While a KeepImageMemory lives, one image's memory goes to the next: the
// files are the same as those of fresh memory, in whatever order sizes come.
TEST_F(RasterImageTest, JpegsOfDroppedImagesAreTheSameWithKeptMemory)
{
    // The order covers the ways memory can be passed on: to an image of equal size, to one with
    // the same 12 MiB but shorter rows, to a larger one of 15360000 bytes, and back to a smaller
    // one.
    const QSize sizes[] = {{2048, 1536}, {2048, 1536}, {1536, 2048}, {2400, 1600}, {2048, 1536}};
    std::vector<QByteArray> fresh;
    SaveOptions dropping;
    dropping.jpegQuality = 92;
    dropping.imageDroppedAfter = true;
    for (int i = 0; i < 5; ++i) {
        const QString name = Path(QStringLiteral("in%1.png").arg(i));
        // A seed per image makes the contents differ, so pixels left over from the previous image
        // would change the next file.
        ASSERT_TRUE(testimages::Photo(sizes[i].width(), sizes[i].height(), 20 + i).Save(name));
        RasterImage image;
        ASSERT_TRUE(image.Load(name));
        ASSERT_TRUE(image.Save(Path("fresh.jpg"), dropping));
        fresh.push_back(ReadAll(Path("fresh.jpg")));
    }
    // Created after the reference files are written, so those come from memory that was not passed
    // on. The second round begins with what the last image of the first round left.
    const KeepImageMemory keep;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            RasterImage image;
            ASSERT_TRUE(image.Load(Path(QStringLiteral("in%1.png").arg(i))));
            ASSERT_TRUE(image.Save(Path("kept.jpg"), dropping));
            EXPECT_EQ(ReadAll(Path("kept.jpg")), fresh[i]);
        }
}

// Two-colour bitmaps keep the file's own colour table in either order, and
// each pixel reads as the file's colour.
TEST_F(RasterImageTest, OneBitBitmapKeepsFilePalette)
{
    // White first and a pair with neither black nor white catch code that assumes index 0 is black
    // or puts the two entries in a fixed order.
    const QVector<QRgb> tables[] = {
        {qRgb(0, 0, 0), qRgb(255, 255, 255)},
        {qRgb(255, 255, 255), qRgb(0, 0, 0)},
        {qRgb(200, 30, 10), qRgb(20, 20, 90)},
    };
    for (const auto& table : tables) {
        QImage q(11, 5, QImage::Format_Indexed8);
        q.setColorTable(table);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x)
                q.setPixel(x, y, (x * 3 + y) % 5 == 0 ? 1 : 0);
        const RasterImage image = RasterImage::FromQImage(q, 1);
        ASSERT_TRUE(image.Save(Path("mono.bmp")));
        RasterImage back;
        ASSERT_TRUE(back.Load(Path("mono.bmp")));
        EXPECT_EQ(back.GetBPP(), 1);
        ASSERT_EQ(back.ColourTable().size(), 2);
        EXPECT_EQ(back.ColourTable()[0], MakeColour(qRed(table[0]), qGreen(table[0]), qBlue(table[0])));
        // The pattern gives index 1 where (3x + y) % 5 is 0, so pixel (0, 0) has 1, and (1, 0) has
        // 0 since 3 % 5 is 3. Checking indexes catches a reader that swaps both table and indexes,
        // which would leave the colours right.
        EXPECT_EQ(back.ToQImage().pixelIndex(0, 0), 1);
        EXPECT_EQ(back.ToQImage().pixelIndex(1, 0), 0);
        EXPECT_EQ(CountDifferentPixels(image, back), 0);
    }
}

// Red is the lowest byte of a Colour and blue the third, the reverse of QRgb. Red 0x12, green 0x34
// and blue 0x56 therefore read as 0x563412. Code that passes words between the two types has to
// swap red and blue.
TEST_F(RasterImageTest, GetPixelIsBlueGreenRed)
{
    QImage q(2, 1, QImage::Format_RGB32);
    q.setPixel(0, 0, qRgb(0x12, 0x34, 0x56));
    q.setPixel(1, 0, qRgb(0xFF, 0x00, 0x80));
    const RasterImage image = RasterImage::FromQImage(q, 24);
    EXPECT_EQ(image.GetPixel(0, 0), 0x563412u);
    EXPECT_EQ(image.GetPixel(1, 0), 0x8000FFu);
}

// Covers what a write stores at each kind of depth that holds colours directly: the exact value in
// true colour, the colour with the old alpha at 32 bits, and a rounded value at 16 bits. Images
// with a colour table have their own test below.
TEST_F(RasterImageTest, SetPixelRules)
{
    // True colour stores exactly; SetPixelRGB is r + 256 g + 65536 b.
    RasterImage rgb = testimages::Noise(4, 4, 1);
    rgb.SetPixelRGB(1, 2, 10, 20, 30);
    EXPECT_EQ(rgb.GetPixel(1, 2), 10u + 256u * 20u + 65536u * 30u);

    // Alpha survives a colour change.
    RasterImage argb = testimages::Noise(4, 4, 2, true);
    // Taken before the write, since the generator picks the alpha.
    const int alpha = qAlpha(argb.ToQImage().pixel(3, 1));
    argb.SetPixel(3, 1, MakeColour(1, 2, 3));
    EXPECT_EQ(argb.GetPixel(3, 1), MakeColour(1, 2, 3));
    EXPECT_EQ(qAlpha(argb.ToQImage().pixel(3, 1)), alpha);

    // 16-bit keeps five bits per channel, scaled back to 8 bits as a 16-bit
    // BMP reads: white stays white.
    QImage q(2, 2, QImage::Format_RGB32);
    q.fill(0);
    RasterImage high = RasterImage::FromQImage(q, 16);
    high.SetPixelRGB(0, 0, 0x87, 0x43, 0xFF);
    // Each channel loses its low three bits and is scaled from 0..31 to 0..255. 0x87 becomes 16,
    // and 16 * 255 / 31 rounds to 132, which is 0x84; 0x43 becomes 8, which reads as 66, or 0x42.
    EXPECT_EQ(high.GetPixel(0, 0), MakeColour(0x84, 0x42, 0xFF));
    // Values at the edges of a step: 0x07 falls to 0, 0x08 is the first to give 1, which reads as
    // 8, and 0xF7 gives 30, which reads as 247, the same value again.
    high.SetPixelRGB(1, 0, 0x07, 0x08, 0xF7);
    EXPECT_EQ(high.GetPixel(1, 0), MakeColour(0x00, 0x08, 0xF7));
}

// In-place row writers get the words only where a write stores the colour
// as it is, and only once the pixels are this image's own.
TEST_F(RasterImageTest, WritableRowOnlyWhereColoursStoreExactly)
{
    const struct {
        const char* name;
        RasterImage image;
        bool writable;
    } cases[] = {
        {"24-bit", testimages::Noise(4, 4, 1), true},
        {"32-bit with alpha", testimages::Noise(4, 4, 2, true), true},
        {"16-bit", RasterImage::FromQImage(testimages::Noise(4, 4, 3).ToQImage(), 16), false},
        {"colour table", testimages::Palette(4, 4, 8, 4), false},
    };
    for (const auto& c : cases) {
        // A deep copy, so the last check of the loop compares against pixels that no write through
        // the row can reach.
        const QImage before = c.image.ToQImage().copy();
        RasterImage image = c.image;
        // The copy just made shares its pixels, so a raw pointer would let a write show up in the
        // case's image as well. PrepareWrite ends the sharing, and only then may a row be handed
        // out.
        EXPECT_EQ(image.WritableRow(1), nullptr) << c.name << ": shares its pixels with the case";
        image.PrepareWrite();
        QRgb* row = image.WritableRow(1);
        EXPECT_EQ(row != nullptr, c.writable) << c.name;
        if (row) {
            // A raw word includes the alpha byte, so it is masked in from the old value. Callers
            // writing through the pointer have to do this themselves, unlike those using SetPixel.
            row[2] = (row[2] & 0xFF000000u) | qRgb(10, 20, 30);
            EXPECT_EQ(image.GetPixel(2, 1), MakeColour(10, 20, 30)) << c.name;
        }
        EXPECT_TRUE(c.image.ToQImage() == before) << c.name;
    }
}

// Nearest means the smallest sum of squared channel differences, and the first entry wins a tie.
// Results are checked as indexes because entries 1 and 3 hold the same colour and could not be
// told apart by GetPixel.
TEST_F(RasterImageTest, SetPixelOnColourTableTakesNearestLowestIndex)
{
    QImage q(1, 1, QImage::Format_Indexed8);
    q.setColorTable({qRgb(0, 0, 0), qRgb(10, 0, 0), qRgb(20, 0, 0), qRgb(10, 0, 0), qRgb(0, 0, 200)});
    q.setPixel(0, 0, 4);
    RasterImage image = RasterImage::FromQImage(q, 4);
    // Worked distances: (5, 0, 0) is 25 away from entries 0 and 1, so 0 wins. (16, 0, 0) is 36
    // from entry 1 and 16 from entry 2. White is 133075 from the blue entry 4 but 185275 from
    // entry 2, so blue wins.
    const struct {
        Colour in;
        int index;
    } cases[] = {
        {MakeColour(5, 0, 0), 0},     // tie between 0 and 1: lower index
        {MakeColour(15, 0, 0), 1},    // tie between 1, 2 and the duplicate 3
        {MakeColour(16, 0, 0), 2},
        {MakeColour(9, 1, 1), 1},
        {MakeColour(0, 0, 101), 4},   // 101^2 > 99^2
        {MakeColour(0, 0, 100), 0},   // tie: lower index
        {MakeColour(255, 255, 255), 4},
    };
    for (const auto& c : cases) {
        image.SetPixel(0, 0, c.in);
        EXPECT_EQ(image.ToQImage().pixelIndex(0, 0), c.index) << std::hex << c.in;
    }
}

// The row path used by the algorithms must agree with the pixel path.
TEST_F(RasterImageTest, RowsAgreeWithPixels)
{
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        RasterImage byPixel = MakeImage(bpp, bpp == 32);
        RasterImage byRow = byPixel;
        testimages::Lcg rng(77);
        // Nine pixels written from column 2 cover columns 2 to 10 of 13, so the run starts and
        // ends inside the row and the pixels on both sides must stay unchanged.
        std::vector<Colour> row(9);
        for (int y = 0; y < byPixel.GetHeight(); ++y) {
            // Arbitrary colours, few of which a small table contains, so for palette images this
            // also compares the nearest-entry choice of the two paths, and for 16 bits the
            // rounding.
            for (Colour& c : row)
                c = rng.Next() & 0xFFFFFF;
            byRow.WriteRow(y, 2, 9, row.data());
            for (int i = 0; i < 9; ++i)
                byPixel.SetPixel(2 + i, y, row[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(CountDifferentPixels(byPixel, byRow), 0);
        std::vector<Colour> read(static_cast<size_t>(byRow.GetWidth()));
        byRow.ReadRow(3, 0, byRow.GetWidth(), read.data());
        for (int x = 0; x < byRow.GetWidth(); ++x)
            EXPECT_EQ(read[static_cast<size_t>(x)], byRow.GetPixel(x, 3));
    }
}

// Copies and the QImage handed out share pixel memory until a write. PrepareWrite gives the
// written image its own pixels first, so neither the copy nor a picture already taken for drawing
// changes.
TEST_F(RasterImageTest, WritingDoesNotTouchCopies)
{
    RasterImage a = testimages::Noise(8, 8, 5);
    const RasterImage b = a;
    const QImage drawn = a.ToQImage();
    a.PrepareWrite();
    a.SetPixel(0, 0, MakeColour(1, 2, 3));
    EXPECT_NE(b.GetPixel(0, 0), MakeColour(1, 2, 3));
    EXPECT_NE(drawn.pixel(0, 0), qRgb(1, 2, 3));
}

// The file holds PNG data under a .bmp name, so a loader that went by the extension would pick the
// wrong decoder.
TEST_F(RasterImageTest, ContentsDecideTheDecoder)
{
    const RasterImage image = testimages::Noise(9, 4, 6);
    ASSERT_TRUE(image.Save(Path("real.png")));
    QFile::copy(Path("real.png"), Path("named.bmp"));
    RasterImage back;
    ASSERT_TRUE(back.Load(Path("named.bmp")));
    EXPECT_EQ(CountDifferentPixels(image, back), 0);
}

// Covers files that are empty, not images, or cut off. The cuts are placed on purpose: 33 bytes of
// PNG are the 8-byte signature and the 25-byte IHDR chunk with no pixel data, and 60 bytes of BMP
// are 54 of headers and 6 of the 3600 that the pixels need.
TEST_F(RasterImageTest, BadFilesFailCleanly)
{
    const RasterImage image = testimages::Noise(40, 30, 8);
    for (const char* ext : {"png", "jpg", "gif", "bmp"})
        ASSERT_TRUE(image.Save(Path(QStringLiteral("good.%1").arg(QLatin1String(ext)))));
    const QByteArray png = ReadAll(Path("good.png"));
    const QByteArray jpg = ReadAll(Path("good.jpg"));
    const QByteArray gif = ReadAll(Path("good.gif"));
    const QByteArray bmp = ReadAll(Path("good.bmp"));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty.png", QByteArray()},
        {"garbage.png", QByteArray("this is not an image at all, not even close")},
        {"cut.png", png.left(png.size() / 2)},
        {"cut.jpg", jpg.left(jpg.size() / 2)},
        {"cut.gif", gif.left(gif.size() / 2)},
        {"cut.bmp", bmp.left(60)},
        {"header-only.png", png.left(33)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QString::fromLatin1(c.name));
        WriteAll(path, c.bytes);
        // Starts with a valid image, so the checks below show that a failed load empties it
        // instead of leaving the old pixels in place.
        RasterImage loaded = testimages::Noise(2, 2);
        QString error;
        EXPECT_FALSE(loaded.Load(path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(loaded.IsNull());
        EXPECT_EQ(loaded.GetWidth(), 0);
        EXPECT_EQ(loaded.GetHeight(), 0);
        EXPECT_EQ(loaded.GetBPP(), 0);
    }
    RasterImage missing;
    EXPECT_FALSE(missing.Load(Path("missing.png")));
    EXPECT_TRUE(missing.IsNull());
}

namespace {

// Takes 64 bits and keeps the low 32, so tests can pass negative sizes as well as full unsigned
// masks: -4 is written as 0xFFFFFFFC. The 16-bit version below narrows in the same way.
QByteArray Le32(qint64 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(static_cast<quint32>(v), b.data());
    return b;
}
QByteArray Le16(int v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(static_cast<quint16>(v), b.data());
    return b;
}

// A BMP with a 40-byte header and a grey palette for up to 8 bits; the
// offset points right after the palette.
QByteArray Bmp(qint64 w, qint64 h, int bits, int compression, const QByteArray& pixels,
    int coloursUsed = 0)
{
    // Entry i is the grey (i, i, i), so a decoded colour tells directly which index was read.
    // Depths above 8 bits get no palette.
    QByteArray palette;
    if (bits <= 8)
        for (int i = 0; i < (1 << bits); ++i)
            palette += QByteArray(3, char(i)) + '\0';
    // The size, depth, compression and colour count are written as given, even when they
    // contradict the palette and pixels that follow. The caller supplies pixel rows already padded
    // to four bytes.
    QByteArray info = Le32(40) + Le32(w) + Le32(h) + Le16(1) + Le16(bits) + Le32(compression)
        + Le32(pixels.size()) + Le32(2835) + Le32(2835) + Le32(coloursUsed) + Le32(0);
    // The file header takes 14 bytes. An 8-bit file therefore has its pixels at 14 + 40 + 1024 =
    // 1078.
    const qint64 offset = 14 + info.size() + palette.size();
    return "BM" + Le32(offset + pixels.size()) + Le32(0) + Le32(offset) + info + palette + pixels;
}

// A PNG whose IHDR says what the test wants; its chunks are well formed.
QByteArray Png(quint32 w, quint32 h, int depth, int colourType)
{
    // The 13 bytes are width, height, depth and colour type, then compression, filter and
    // interlace, which stay 0, the ordinary choice for each.
    QByteArray ihdr(13, '\0');
    qToBigEndian(w, ihdr.data());
    qToBigEndian(h, ihdr.data() + 4);
    ihdr[8] = char(depth);
    ihdr[9] = char(colourType);
    const QByteArray raw(4 * 7, '\0');
    QByteArray idat(64, '\0');
    // Tells compress how much room there is and comes back as the length used, so the buffer is
    // trimmed to it below. 64 bytes are more than 28 zeros can need.
    uLongf n = static_cast<uLongf>(idat.size());
    compress(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(raw.constData()),
        static_cast<uLong>(raw.size()));
    idat.resize(static_cast<qsizetype>(n));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + hostile::PngChunk("IHDR", ihdr) + hostile::PngChunk("IDAT", idat)
        + hostile::PngChunk("IEND", QByteArray());
}

}  // namespace

// Damaged and hostile headers fail with a reason, never crash, and leave the
// image empty; the sanitizer run catches arithmetic faults on the way.
TEST_F(RasterImageTest, HostileHeadersFailCleanly)
{
    // Four 24-bit pixels take 12 bytes, already a multiple of four. Repeated four times it is the
    // full data of a 4 x 4 image, so in those cases the header field named is what must be
    // refused.
    const QByteArray row24(12, '\0');
    // Where a case is about one field, enough data follows that a lack of bytes does not explain
    // the failure: the 64-bit case has 132 bytes for the 128 its header implies. The cut palette
    // claims 200 colours, but 40 bytes, or ten entries, are left.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"negative width", Bmp(-4, 4, 24, 0, row24.repeated(4))},
        {"zero width", Bmp(0, 4, 24, 0, row24.repeated(4))},
        {"zero height", Bmp(4, 0, 24, 0, row24.repeated(4))},
        {"most negative height", Bmp(4, -2147483648LL, 24, 0, row24.repeated(4))},
        {"huge width, one row", Bmp(0x7FFFFFFF, 1, 24, 0, row24)},
        {"row size times height overflows", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 65535, 0, row24)},
        {"two bits per pixel", Bmp(4, 4, 2, 0, row24)},
        {"64 bits per pixel", Bmp(4, 4, 64, 0, row24.repeated(11))},
        {"palette beyond the file", Bmp(4, 4, 8, 0, QByteArray(16, '\0'), 200).left(14 + 40 + 40)},
        {"pixels before the end", Bmp(40, 40, 24, 0, row24)},
        {"RLE8 cut short", Bmp(64, 64, 8, 1, QByteArray("\x05\x01\x00\x00\x05\x01", 6))},
        {"RLE4 absolute run cut", Bmp(8, 8, 4, 2, QByteArray("\x00\x08\x12", 3))},
        {"PNG zero width", Png(0, 7, 8, 2)},
        {"PNG width past 2^31", Png(0x80000001u, 7, 8, 2)},
        {"PNG bad depth", Png(4, 7, 3, 2)},
        {"PNG bad colour type", Png(4, 7, 8, 5)},
        // Found by fuzzing: a product of header fields overflowed.
        {"fuzz overflow", QByteArray::fromBase64("Qk1yBDlhCQAFAIAAAAAAAP///zEZ40oJJDTLA2gUAAAAAAD///"
                                                  "8sAAAAAAkABQAAAgxMcKDHaOseS+1FVQAJAAUAAAIMTPieEZRXMh+"
                                                  "eRVUAADs=")},
        {"fuzz size overflow",
            QByteArray::fromBase64("Qk2eAAAAAAB2AAA4YTl2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2"
                                   "dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2"
                                   "dnZ2dnZ2dnZJRkcJAAUAPz9aAAABAAQFAAAAAAAABAAAAAAAAQAEAAAAAAAAAAAAAAIA"
                                   "AAAAAAAAAABss9AAAAA=")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds an image beforehand, so the test also sees that the failure clears it.
        RasterImage image = testimages::Noise(2, 2);
        QString error;
        EXPECT_FALSE(image.LoadData(c.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetBPP(), 0);
    }
}

// The checks that refuse damaged files leave sound ones alone, and pixels
// that RLE data skips are colour 0, not whatever memory held.
TEST_F(RasterImageTest, CompleteRleAndOs2BitmapsDecode)
{
    // 4 x 2, bottom row first: a run of four 3s, end of line, then an
    // absolute run 1, 2, 7 and a run of one 7, end of bitmap.
    const QByteArray rle8("\x04\x03\x00\x00\x00\x03\x01\x02\x07\x00\x01\x07\x00\x01", 14);
    // In RLE4 a byte holds two pixels. 04 33 is four 3s, 00 00 ends the line, and 00 03 12 70 is
    // an absolute run of three, 1, 2 and 7, whose last half byte is unused. 01 77 then writes one
    // more 7, and 00 01 ends the bitmap.
    const QByteArray rle4("\x04\x33\x00\x00\x00\x03\x12\x70\x01\x77\x00\x01", 12);
    // A move two right and one up, then a run of two 5s.
    const QByteArray delta("\x00\x02\x02\x01\x02\x05\x00\x01", 8);
    // The OS/2 palette has three bytes per entry with no fourth filler byte, so 256 entries take
    // 768 bytes.
    QByteArray os2Palette;
    for (int i = 0; i < 256; ++i)
        os2Palette += QByteArray(3, char(i));
    // The 12-byte header stores width and height in 16 bits each, unlike the 40-byte one. The
    // pixels start at 14 + 12 + 768 = 794, bottom row first.
    const QByteArray os2 = "BM" + Le32(14 + 12 + 768 + 8) + Le32(0) + Le32(14 + 12 + 768) + Le32(12)
        + Le16(4) + Le16(2) + Le16(1) + Le16(8) + os2Palette
        + QByteArray("\x03\x03\x03\x03\x01\x02\x07\x07", 8);
    using Rows = std::array<std::array<int, 4>, 2>;  // top row first
    // The expected rows have the top row first, so they read in the opposite order to the data. In
    // the delta case the move goes from the bottom left to column 2 of the top row, and the six
    // pixels it leaves out must be 0.
    const struct {
        const char* name;
        QByteArray bytes;
        int bpp;
        Rows rows;
    } cases[] = {
        {"RLE8", Bmp(4, 2, 8, 1, rle8), 8, Rows{{{1, 2, 7, 7}, {3, 3, 3, 3}}}},
        {"RLE4", Bmp(4, 2, 4, 2, rle4), 4, Rows{{{1, 2, 7, 7}, {3, 3, 3, 3}}}},
        {"RLE8 delta", Bmp(4, 2, 8, 1, delta), 8, Rows{{{0, 0, 5, 5}, {0, 0, 0, 0}}}},
        {"OS/2", os2, 8, Rows{{{1, 2, 7, 7}, {3, 3, 3, 3}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        QString error;
        ASSERT_TRUE(image.LoadData(c.bytes, &error)) << error.toStdString();
        EXPECT_EQ(image.GetBPP(), c.bpp);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const int v = c.rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
                // Both palettes map index v to the grey (v, v, v), so the expected colour follows
                // from the index.
                EXPECT_EQ(image.GetPixel(x, y), MakeColour(v, v, v)) << x << "," << y;
            }
    }
}

// Direct-colour BMPs with masks: each channel scaled to 8 bits with the
// largest value 255, an alpha mask giving alpha, the depth the file had
// where a 16-bit image can hold it; and runs that leave a row refused.
TEST_F(RasterImageTest, BmpMasksScaleEachChannel)
{
    // A 40-byte header with BI_BITFIELDS (masks after it) or BI_ALPHABITFIELDS.
    auto masked = [](int bits, const std::vector<quint32>& masks, const QByteArray& row) {
        // Builds a bitmap of two pixels in one row. Two pixels of 16 bits fill four bytes and two
        // of 32 bits fill eight, so the row needs no padding.
        QByteArray table;
        for (quint32 m : masks)
            table += Le32(m);
        // The number of masks picks the compression: four, the last for alpha, give 6, and three
        // give 3. The masks follow the 40-byte header, so the pixel offset has to count them.
        const QByteArray info = Le32(40) + Le32(2) + Le32(1) + Le16(1) + Le16(bits)
            + Le32(masks.size() == 4 ? 6 : 3) + Le32(row.size()) + Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
        const qint64 offset = 14 + info.size() + table.size();
        return "BM" + Le32(offset + row.size()) + Le32(0) + Le32(offset) + info + table + row;
    };
    auto le16 = [](int a, int b) { return Le16(a) + Le16(b); };
    // Each value is multiplied by 255 and divided by the largest its mask can hold, then rounded.
    // In the 2-3-1 case 0x12 has red 1 of 3, which is 85, green 1 of 7, which is 36, and blue 0.
    // In the 10-10-10-2 case blue 512 of 1023 gives 128 and alpha 1 of 3 gives 85.
    const struct {
        const char* name;
        QByteArray bytes;
        int bpp;
        bool alpha;
        QRgb left, right;
    } cases[] = {
        // 5-5-5 white and 1-1-1: 255 and 8, not 248 and 8.
        {"5-5-5", masked(16, {0x7C00, 0x03E0, 0x001F}, le16(0x7FFF, 0x0421)), 16, false, qRgb(255, 255, 255), qRgb(8, 8, 8)},
        // 5-6-5: green keeps its sixth bit, so the image is 24-bit.
        {"5-6-5", masked(16, {0xF800, 0x07E0, 0x001F}, le16(0xFFFF, 0x0020)), 24, false, qRgb(255, 255, 255), qRgb(0, 4, 0)},
        {"2-3-1", masked(16, {0x30, 0x0E, 0x01}, le16(0x3F, 0x12)), 24, false, qRgb(255, 255, 255), qRgb(85, 36, 0)},
        {"blue mask 0", masked(16, {0xFF00, 0x00FF, 0}, le16(0xFFFF, 0x8000)), 24, false, qRgb(255, 255, 0), qRgb(128, 0, 0)},
        {"10-10-10-2", masked(32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, Le32(0xFFFFFFFF) + Le32(0x40000200)),
            32, true, qRgba(255, 255, 255, 255), qRgba(0, 0, 128, 85)},
        {"4-4-4-4", masked(16, {0x0F00, 0x00F0, 0x000F, 0xF000}, le16(0xF0F0, 0x0FFF)), 32, true, qRgba(0, 255, 0, 255),
            qRgba(255, 255, 255, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        QString error;
        ASSERT_TRUE(image.LoadData(c.bytes, &error)) << error.toStdString();
        EXPECT_EQ(image.GetBPP(), c.bpp);
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        // Compares the full ARGB value, so images without an alpha mask must also read as opaque.
        EXPECT_EQ(image.ToQImage().pixel(0, 0), c.left);
        EXPECT_EQ(image.ToQImage().pixel(1, 0), c.right);
    }

    // 2 bits: kept as 4-bit with the file's four colours.
    const QByteArray twoBit = Bmp(4, 1, 2, 0, QByteArray("\x1B\0\0\0", 4));
    // The byte 0x1B is 00 01 10 11 in binary, so the four pixels have the indexes 0 to 3, and the
    // grey palette turns them into those same values.
    RasterImage pal2;
    ASSERT_TRUE(pal2.LoadData(twoBit));
    EXPECT_EQ(pal2.GetBPP(), 4);
    EXPECT_EQ(pal2.ColourTable().size(), 4);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(pal2.GetPixel(x, 0), MakeColour(x, x, x));

    // The text is checked too, so a file refused for another reason would not pass. The move goes
    // up two rows from the bottom of a two-row image. 0x7C01 has a gap between its bits, and
    // 0xFC00 shares bit 10 with 0x07E0.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } refused[] = {
        {"encoded run past the row", Bmp(4, 2, 8, 1, QByteArray("\x05\x01\x00\x01", 4)), "end of a row"},
        {"absolute run past the row", Bmp(4, 2, 8, 1, QByteArray("\x00\x06\x01\x02\x03\x04\x05\x06\x00\x01", 10)), "end of a row"},
        {"rows past the image", Bmp(4, 1, 8, 1, QByteArray("\x04\x01\x00\x00\x04\x01\x00\x01", 8)), "end of the image"},
        {"move past the image", Bmp(4, 2, 8, 1, QByteArray("\x00\x02\x00\x02\x00\x01", 6)), "past the end of the image"},
        {"masks not contiguous", masked(16, {0x7C01, 0x03E0, 0x001E}, le16(0, 0)), "masks are invalid"},
        {"masks overlapping", masked(16, {0xFC00, 0x07E0, 0x001F}, le16(0, 0)), "masks are invalid"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        QString error;
        EXPECT_FALSE(image.LoadData(c.bytes, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
}

// The resolution a file states travels to the files written from it.
TEST_F(RasterImageTest, ResolutionSurvivesLoading)
{
    QImage q(3, 2, QImage::Format_RGB32);
    q.fill(qRgb(10, 20, 30));
    // About 150 and 75 dots per inch. Unequal values show whether the axes are kept apart.
    q.setDotsPerMeterX(5905);
    q.setDotsPerMeterY(2953);
    ASSERT_TRUE(RasterImage::FromQImage(q, 24).Save(Path("dpi.png")));
    ASSERT_TRUE(RasterImage::FromQImage(q, 24).Save(Path("dpi.bmp")));
    for (const char* name : {"dpi.png", "dpi.bmp"}) {
        RasterImage image;
        ASSERT_TRUE(image.Load(Path(QLatin1String(name)))) << name;
        // The expected value depends on the format: the PNG returns the resolution set above,
        // while the BMP returns 2835 on both axes.
        const bool png = QLatin1String(name).endsWith(QLatin1String("png"));
        EXPECT_EQ(image.ToQImage().dotsPerMeterX(), png ? 5905 : 2835) << name;  // our BMP writer says 72 dpi
        EXPECT_EQ(image.ToQImage().dotsPerMeterY(), png ? 2953 : 2835) << name;
    }
}

// Headers that claim huge sizes are refused before any pixel memory is taken.
TEST_F(RasterImageTest, AbsurdDimensionsAreRefused)
{
    // Each of the three files starts as a small valid image of which only the size fields are
    // overwritten, so the claimed size is what the loader must object to. The message has to say
    // so, as a complaint about missing pixel data would mean the size was not checked first.
    QByteArray png = ReadAll([&] {
        testimages::Noise(4, 4).Save(Path("small.png"));
        return Path("small.png");
    }());
    // Rewrite IHDR to 60000 x 60000 (the CRC no longer matches, which the
    // size check must not depend on).
    for (int at : {16, 20}) {
        // PNG stores sizes with the high byte first: 00 00 EA 60 is 60000. The width is at byte
        // 16, after the signature and the chunk's length and type, and the height at 20.
        png[at] = 0;
        png[at + 1] = 0;
        png[at + 2] = char(0xEA);
        png[at + 3] = char(0x60);
    }
    WriteAll(Path("huge.png"), png);

    QByteArray gif = ReadAll([&] {
        testimages::Palette(4, 4, 8).Save(Path("small.gif"));
        return Path("small.gif");
    }());
    gif[6] = gif[7] = gif[8] = gif[9] = char(0xFF);  // 65535 x 65535 screen
    WriteAll(Path("huge.gif"), gif);

    QByteArray bmp = ReadAll([&] {
        testimages::Noise(4, 4).Save(Path("small.bmp"));
        return Path("small.bmp");
    }());
    // BMP stores width at byte 18 and height at 22 with the low byte first, so 00 EA 00 00 is
    // 0xEA00, or 59904.
    for (int at : {18, 22}) {
        bmp[at] = 0;
        bmp[at + 1] = char(0xEA);
        bmp[at + 2] = 0;
        bmp[at + 3] = 0;
    }
    WriteAll(Path("huge.bmp"), bmp);

    for (const char* name : {"huge.png", "huge.gif", "huge.bmp"}) {
        RasterImage image;
        QString error;
        EXPECT_FALSE(image.Load(Path(QString::fromLatin1(name)), &error)) << name;
        EXPECT_TRUE(image.IsNull()) << name;
        EXPECT_TRUE(error.contains(QLatin1String("too large"))) << name << " " << error.toStdString();
    }
}

// Qt refuses images above 128 MB by default; photos must open well past that.
TEST_F(RasterImageTest, LargePhotoOpens)
{
    QImage q(6200, 6000, QImage::Format_RGB32);  // 148.8 MB as 32-bit pixels
    q.fill(qRgb(30, 60, 90));
    ASSERT_TRUE(RasterImage::FromQImage(q, 24).Save(Path("large.png")));
    // Frees the source pixels before loading, so the two large images are not in memory together.
    q = QImage();
    RasterImage image;
    QString error;
    ASSERT_TRUE(image.Load(Path("large.png"), &error)) << error.toStdString();
    EXPECT_EQ(image.GetWidth(), 6200);
    // The last pixel of the last row shows that decoding reached the end.
    EXPECT_EQ(image.GetPixel(6199, 5999), MakeColour(30, 60, 90));
}

// Writes the file with giflib directly, because the test needs an interlaced image with a
// transparent entry. The calls follow the order of the file: version, screen with its colour map,
// graphics control block, image header, then rows.
TEST_F(RasterImageTest, GifDecodingHandlesInterlaceAndTransparency)
{
    const int w = 5, h = 11;
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    int err = 0;
    const QByteArray path = Path("interlaced.gif").toLocal8Bit();
    GifFileType* gif = EGifOpenFileName(path.constData(), false, &err);
    ASSERT_NE(gif, nullptr);
    // The version goes into the first bytes of the file, written together with the screen
    // description, so it has to be set before that call. Graphics control blocks belong to GIF89.
    EGifSetGifVersion(gif, true);
    ASSERT_NE(EGifPutScreenDesc(gif, w, h, 2, 0, map), GIF_ERROR);
    // The last value makes index 2 transparent. The block applies to the image that follows it, so
    // it is written before the image header.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, 2};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ASSERT_NE(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_ERROR);
    ASSERT_NE(EGifPutImageDesc(gif, 0, 0, w, h, true, nullptr), GIF_ERROR);
    // Interlaced rows arrive in the order of the four passes.
    const int order[] = {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9};
    // The passes take rows 0 and 8, then 4, then 2, 6 and 10, then the odd ones. Each line is
    // filled by its final row number, not by its place in the file, so a decoder that ignored
    // interlacing would show rows in the wrong places.
    for (int row : order) {
        GifPixelType line[w];
        for (int x = 0; x < w; ++x)
            line[x] = static_cast<GifPixelType>((row + x) % 4);
        ASSERT_NE(EGifPutLine(gif, line, w), GIF_ERROR);
    }
    ASSERT_NE(EGifCloseFile(gif, &err), GIF_ERROR);
    // The map made by this test is its own to free, separately from closing the file.
    GifFreeMapObject(map);

    RasterImage image;
    ASSERT_TRUE(image.Load(Path("interlaced.gif")));
    // The file uses 2 bits per index, which the image holds as 4, as with the 2-bit BMP above.
    EXPECT_EQ(image.GetBPP(), 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The transparent entry is included: GetPixel gives its colour whatever its alpha, so
            // index 2 must still read as green.
            const GifColorType c = colours[(y + x) % 4];
            ASSERT_EQ(image.GetPixel(x, y), MakeColour(c.Red, c.Green, c.Blue)) << x << "," << y;
        }
    EXPECT_EQ(qAlpha(image.ToQImage().color(2)), 0);

    // The transparent entry survives a GIF and a PNG round trip.
    for (const char* name : {"again.gif", "again.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(image.Save(Path(QString::fromLatin1(name))));
        RasterImage again;
        ASSERT_TRUE(again.Load(Path(QString::fromLatin1(name))));
        EXPECT_EQ(again.GetBPP(), 4);
        EXPECT_EQ(qAlpha(again.ToQImage().color(2)), 0);
        EXPECT_EQ(qAlpha(again.ToQImage().color(1)), 255);
        EXPECT_EQ(CountDifferentPixels(image, again), 0);
    }
}

// Large palette images are deflated in pieces and split over several IDAT
// chunks; odd widths leave padding bits in the last byte of each row.
TEST_F(RasterImageTest, LargePalettePngRoundTrips)
{
    for (int bpp : {1, 4, 8}) {
        SCOPED_TRACE(bpp);
        // 3001 pixels at 4 bits and 1501 at 8 bits both make rows of 1501 bytes, or 1166277 bytes
        // for 777 rows. At 1 bit a row is 376 bytes, with seven unused bits in the last one.
        const RasterImage image = testimages::Palette(bpp == 8 ? 1501 : 3001, 777, bpp, 21);
        ASSERT_TRUE(image.Save(Path("big.png")));
        RasterImage back;
        ASSERT_TRUE(back.Load(Path("big.png")));
        EXPECT_EQ(back.GetBPP(), bpp);
        EXPECT_EQ(back.ColourTable(), image.ColourTable());
        EXPECT_EQ(CountDifferentPixels(image, back), 0);
    }
}

// Random 24-bit colours in 4096 pixels far exceed the 256 a GIF table can hold, so colours must be
// merged. The pixels can then not match exactly, and the test checks the depth, table size and
// width instead.
TEST_F(RasterImageTest, ManyColoursQuantiseForGif)
{
    const RasterImage image = testimages::Noise(64, 64, 12);
    ASSERT_TRUE(image.Save(Path("many.gif")));
    const QByteArray bytes = ReadAll(Path("many.gif"));
    EXPECT_TRUE(bytes.startsWith("GIF89a"));
    RasterImage back;
    ASSERT_TRUE(back.Load(Path("many.gif")));
    EXPECT_EQ(back.GetBPP(), 8);
    EXPECT_LE(back.ColourTable().size(), 256);
    EXPECT_EQ(back.GetWidth(), 64);
}

// A save that fails must leave an existing file byte for byte as it was. JPEG and GIF store each
// side in 16 bits, so 65535 is the largest they can state and 70000 does not fit.
TEST_F(RasterImageTest, FailedSaveLeavesTargetAlone)
{
    // Sizes beyond what JPEG and GIF can hold.
    QImage wide(70000, 1, QImage::Format_RGB32);
    wide.fill(0);
    // The tall image has two colours and a colour table already, so its height is what stands in
    // the way of the GIF.
    QImage tallIndexed(1, 70000, QImage::Format_Indexed8);
    tallIndexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    tallIndexed.fill(1);
    const struct {
        const char* name;
        RasterImage image;
    } cases[] = {
        {"keep.jpg", RasterImage::FromQImage(wide, 24)},
        {"keep.gif", RasterImage::FromQImage(wide, 24)},
        {"tall.gif", RasterImage::FromQImage(tallIndexed, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = Path(QString::fromLatin1(c.name));
        WriteAll(target, "precious bytes");
        QString error;
        EXPECT_FALSE(c.image.Save(target, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadAll(target), QByteArray("precious bytes"));
    }

    // An extension that no writer handles must be refused before the existing file is touched.
    const QString other = Path("keep.dib");
    WriteAll(other, "other bytes");
    EXPECT_FALSE(testimages::Noise(3, 3).Save(other));
    EXPECT_EQ(ReadAll(other), QByteArray("other bytes"));

    // The four files are the three targets of the loop and keep.dib. Hidden files are counted as
    // well, so a temporary file left behind by a failed save would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}
