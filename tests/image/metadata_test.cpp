// A photo's EXIF, XMP, IPTC and colour profile from open to save, the
// orientation turned upright, and damaged blocks that must not stop an open.
#include "hostilefiles.h"
#include "imagesize.h"
#include "metadata.h"
#include "metadatafixtures.h"
#include "rasterimage.h"
#include "testimages.h"

#include <QDir>
#include <QPoint>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

using namespace imprimo;
using namespace metadatafixtures;

namespace {

// Builds small JPEG and PNG images with known metadata, sends them through RasterImage's load and
// save, then reads the written files back to check blocks, pixels and sizes. The fixture supplies
// a temporary folder, Plain encodes a bare image and Photo adds the metadata to it. Tests on odd
// or damaged input splice raw segments or chunks into the Plain bytes instead. Stored maps shown
// pixels to stored ones, so the orientation tests compare exact pixels against a decode of the
// unturned file. File names are fixed within a folder, so a later call with the same name
// overwrites the earlier file.
class MetadataTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to a folder that
    // was never created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // The noise image encoded by Imprimo itself, as a camera's file would be.
    QByteArray Plain(const char* ext, int w = 40, int h = 24)
    {
        // The name depends on the extension alone, so each call replaces the previous file.
        // Callers keep the returned bytes, not the path.
        const QString path = Path(QStringLiteral("plain.") + QLatin1String(ext));
        // The ASSERT macros return without a value and so cannot be used in a method that returns
        // one. A failed save is recorded and the method carries on.
        EXPECT_TRUE(testimages::Noise(w, h, 5).Save(path, nullptr, 95));
        return ReadFile(path);
    }
    QString Photo(const char* ext, const Extras& extras = {})
    {
        // A second Photo call with the same extension overwrites the file behind the path returned
        // first.
        const QString path = Path(QStringLiteral("photo.") + QLatin1String(ext));
        EXPECT_TRUE(WriteFile(path, WithMetadata(Plain(ext), extras)));
        return path;
    }

    // GoogleTest makes a new fixture for each test, so tests never see each other's files. The
    // folder is removed with the fixture.
    QTemporaryDir dir;
};

std::string Text(const QString& s)
{
    return s.toStdString();
}

TEST_F(MetadataTest, KeptThroughTwoSavesBetweenJpegAndPng)
{
    // All four pairings are run because reading and writing differ by format: a block can be read
    // well from one container and still be lost on the way into the other.
    const struct {
        const char* from;
        const char* to;
    } cases[] = {{"jpg", "jpg"}, {"jpg", "png"}, {"png", "jpg"}, {"png", "png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        QString source = Photo(c.from);
        // The second round reads what the first wrote (eXIf, not the old
        // text chunk exiv2 writes into a PNG).
        for (int round = 1; round <= 2; ++round) {
            // A fresh object in each round means that the metadata of round two can come only from
            // the file round one wrote.
            RasterImage image;
            QString why;
            ASSERT_TRUE(image.Load(source, &why)) << Text(why);
            ASSERT_NE(image.Metadata(), nullptr);
            // Source and target always differ: photo.jpg is saved as round1.jpg, which is then
            // loaded and saved as round2.jpg.
            const QString target = Path(QStringLiteral("round%1.%2").arg(round).arg(QLatin1String(c.to)));
            ASSERT_TRUE(image.Save(target, &why)) << Text(why);

            const Found found = ReadBackFile(target);
            // Mismatch gives an empty string on agreement, so a failure prints its text and not
            // just a false condition.
            EXPECT_EQ(Mismatch(found.exif, kExif), "") << "round " << round;
            // The size tags must state the saved image's size, which is Plain's default of 40 x
            // 24.
            EXPECT_EQ(Mismatch(found.exif, {{"Exif.Photo.PixelXDimension", "40"}, {"Exif.Photo.PixelYDimension", "24"}}), "");
            EXPECT_FALSE(found.thumbnail);
            EXPECT_EQ(Mismatch(found.xmp, kXmp), "");
            EXPECT_EQ(found.icc, Icc());
            // IPTC is expected in JPEG targets alone. For PNG targets the check is instead that
            // EXIF sits in the eXIf chunk and the old text form is absent.
            if (std::string(c.to) == "jpg") {
                EXPECT_EQ(Mismatch(found.iptc, kIptc), "");
            } else {
                EXPECT_TRUE(found.pngExifChunk);
                EXPECT_FALSE(found.legacyPngExif);
            }

            // A sound file still: every chunk's CRC and the pixels.
            RasterImage back;
            ASSERT_TRUE(back.Load(target, &why)) << Text(why);
            EXPECT_EQ(back.GetWidth(), 40);
            EXPECT_EQ(back.GetHeight(), 24);
            // The file just written becomes the next round's input.
            source = target;
        }
    }
}

TEST_F(MetadataTest, StripAndCopyright)
{
    const QString copyright = QStringLiteral("\u00A9 2026 Grace Hopper");
    const std::string utf8 = copyright.toStdString();
    const struct {
        const char* name;
        bool withMetadata;
        bool strip;
        bool withCopyright;
    } cases[] = {
        {"strip", true, true, false},
        {"copyright over the file's", true, false, true},
        {"copyright on a bare image", false, false, true},
        {"strip, then the copyright alone", true, true, true},
    };
    for (const char* ext : {"jpg", "png"}) {
        const QString source = Photo(ext);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(ext) + ": " + c.name);
            // The image starts without metadata, and Load replaces it where the case asks for a
            // photo. The bare cases therefore save pixels that never came from a file.
            RasterImage image = testimages::Noise(40, 24, 5);
            if (c.withMetadata) {
                ASSERT_TRUE(image.Load(source));
            }
            SaveOptions options;
            options.stripMetadata = c.strip;
            if (c.withCopyright)
                options.copyright = copyright;
            const QString target = Path(QStringLiteral("out.") + QLatin1String(ext));
            QString why;
            ASSERT_TRUE(image.Save(target, options, &why)) << Text(why);

            const Found found = ReadBackFile(target);
            const bool kept = c.withMetadata && !c.strip;
            EXPECT_EQ(found.exif.count("Exif.Image.Make"), kept ? 1u : 0u);
            EXPECT_EQ(found.xmp.count("Xmp.photoshop.City"), kept ? 1u : 0u);
            EXPECT_EQ(found.iptc.empty(), !kept || std::string(ext) == "png");
            EXPECT_EQ(found.icc.isEmpty(), !kept);
            if (c.withCopyright) {
                EXPECT_EQ(found.exif.at("Exif.Image.Copyright"), utf8);
                // Exiv2 prints a language alternative with its language first, hence the prefix
                // before the text.
                EXPECT_EQ(found.xmp.at("Xmp.dc.rights"), "lang=\"x-default\" " + utf8);
            } else {
                EXPECT_TRUE(found.exif.empty());
                EXPECT_TRUE(found.xmp.empty());
            }
            ASSERT_TRUE(RasterImage().Load(target, &why)) << Text(why);
        }
    }
}

TEST_F(MetadataTest, GifAndBmpSaveWithoutThem)
{
    RasterImage image;
    ASSERT_TRUE(image.Load(Photo("jpg")));
    SaveOptions options;
    options.copyright = QStringLiteral("(c) someone");
    for (const char* ext : {"gif", "bmp"}) {
        QString why;
        const QString target = Path(QStringLiteral("out.") + QLatin1String(ext));
        EXPECT_TRUE(image.Save(target, options, &why)) << ext << Text(why);
        EXPECT_TRUE(RasterImage().Load(target, &why)) << ext << Text(why);
    }
}

// Where the pixel shown at (x, y) of a w x h upright image is stored, for
// each EXIF orientation (row 0 and column 0 of the stored image are the
// visual top/left/right/bottom the standard names).
QPoint Stored(int orientation, int x, int y, int w, int h)
{
    // Orientations 5 to 8 swap the axes, so h then runs along the stored width. For a stored 24 x
    // 16 image with orientation 6 the upright size is 16 x 24, and the shown corner (0, 0) comes
    // from stored (0, 15), the bottom left. With orientation 8 it comes from (23, 0), the top
    // right.
    switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, w - 1 - x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {h - 1 - y, x};
    default: return {x, y};
    }
}

TEST_F(MetadataTest, OrientationOpensUprightAndSavesAsOne)
{
    // Unequal sides make a forgotten swap of width and height show up in the size checks.
    constexpr int kStoredW = 24;
    constexpr int kStoredH = 16;
    QImage grey(kStoredW, kStoredH, QImage::Format_Grayscale8);
    // Different steps along x and y keep mirrored and turned versions apart. The largest sum, 23 *
    // 10 + 15 * 3 = 275, wraps to 19 in the cast, which merely adds an edge to the pattern.
    for (int y = 0; y < kStoredH; ++y)
        for (int x = 0; x < kStoredW; ++x)
            grey.scanLine(y)[x] = static_cast<uchar>(x * 10 + y * 3);
    // One source decodes to 24 bits per pixel and the other to 8, so the turning is tested on both
    // pixel layouts.
    const struct {
        const char* name;
        QByteArray jpeg;
        int bpp;
    } sources[] = {
        {"colour", Plain("jpg", kStoredW, kStoredH), 24},
        {"grey", Encoded(grey, "JPEG", 95), 8},
    };
    for (const auto& source : sources) {
        // Decoded from the same JPEG data without the added orientation, this holds the pixels in
        // stored order. That allows an exact comparison although JPEG is lossy.
        RasterImage reference;
        ASSERT_TRUE(reference.LoadData(source.jpeg));
        ASSERT_EQ(reference.GetBPP(), source.bpp);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(source.name) + ", orientation " + std::to_string(orientation));
            Extras extras;
            extras.orientation = orientation;
            extras.thumbnail = false;
            const QString path = Path(QStringLiteral("oriented.jpg"));
            ASSERT_TRUE(WriteFile(path, WithMetadata(source.jpeg, extras)));

            RasterImage image;
            QString why;
            ASSERT_TRUE(image.Load(path, &why)) << Text(why);
            // Orientations 5 to 8 lay the stored rows out as columns, so a 24 x 16 file opens as
            // 16 x 24.
            const bool across = orientation >= 5;
            const int w = across ? kStoredH : kStoredW;
            const int h = across ? kStoredW : kStoredH;
            ASSERT_EQ(image.GetWidth(), w);
            ASSERT_EQ(image.GetHeight(), h);
            EXPECT_EQ(image.GetBPP(), source.bpp);
            EXPECT_EQ(ReadImageSize(path), QSize(w, h));
            // Mismatches are counted so that a wrong turn gives one failure and not up to 384, one
            // for each pixel.
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const QPoint s = Stored(orientation, x, y, w, h);
                    wrong += image.GetPixel(x, y) != reference.GetPixel(s.x(), s.y());
                }
            EXPECT_EQ(wrong, 0);

            const QString saved = Path(QStringLiteral("saved.jpg"));
            ASSERT_TRUE(image.Save(saved, &why)) << Text(why);
            const Found found = ReadBackFile(saved);
            // The saved pixels are already upright. If the old orientation were written with them,
            // the next reader would turn them a second time.
            EXPECT_EQ(Mismatch(found.exif, {{"Exif.Image.Orientation", "1"},
                                               {"Exif.Photo.PixelXDimension", std::to_string(w)},
                                               {"Exif.Photo.PixelYDimension", std::to_string(h)}}),
                "");
            RasterImage again;
            ASSERT_TRUE(again.Load(saved));
            EXPECT_EQ(again.GetWidth(), w);
        }
    }
}

// A segment or chunk of metadata placed right after a JPEG's SOI or a PNG's
// IHDR.
QByteArray JpegWith(const QByteArray& jpeg, uchar marker, const QByteArray& body)
{
    QByteArray segment("\xFF", 1);
    segment.append(static_cast<char>(marker));
    // The big-endian length counts its own two bytes but not the marker: a 300-byte body gives
    // 302, written as 01 2E. The body can therefore be at most 65533 bytes.
    segment.append(static_cast<char>((body.size() + 2) >> 8));
    segment.append(static_cast<char>((body.size() + 2) & 0xFF));
    segment.append(body);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray PngWith(const QByteArray& png, const char* type, const QByteArray& body)
{
    // The length field covers the body alone, without the type or the CRC.
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), chunk.data());
    // Type and body are joined first because the CRC is taken over both, but not over the length.
    const QByteArray typed = QByteArray(type, 4) + body;
    chunk.append(typed);
    char crc[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                              static_cast<uInt>(typed.size()))),
        crc);
    chunk.append(crc, 4);
    // The first 33 bytes are the 8-byte signature and the IHDR chunk: 4 for the length, 4 for the
    // type, 13 of data and 4 for the CRC.
    return png.left(33) + chunk + png.mid(33);
}

QByteArray Raw(std::initializer_list<int> bytes)
{
    // Taking int lets callers list values such as 0xFF in braces, which could be a narrowing error
    // for char. The cast keeps the low eight bits.
    QByteArray out;
    for (int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

// The EXIF block where cameras and editors do not usually put it, or beside a
// block the library gives up on: the decoder still turns the pixels, and the
// size read from the headers alone agrees.
TEST_F(MetadataTest, OrientationFoundWhereverTheExifBlockSits)
{
    Extras extras;
    extras.orientation = 6;
    extras.thumbnail = false;
    // Without a profile here, the broken ICC segment added below is not mixed with a sound one.
    extras.icc = false;
    const QByteArray jpeg = WithMetadata(Plain("jpg", 40, 24), extras);
    // Cut the EXIF segment out and note where the frame header ends.
    QByteArray exif;
    QByteArray rest = jpeg.left(2);
    // An offset into rest, not into jpeg, since the two drift apart once the EXIF segment is left
    // out.
    qsizetype frameEnd = -1;
    // Steps from segment to segment and stops at the start of scan (0xDA), after which the data is
    // no longer a list of segments with lengths.
    for (qsizetype at = 2; at + 4 <= jpeg.size() && uchar(jpeg[at + 1]) != 0xDA;) {
        // The stored length leaves out the two marker bytes, so they are added to reach the next
        // segment.
        const qsizetype length = 2 + ((qsizetype(uchar(jpeg[at + 2])) << 8) | uchar(jpeg[at + 3]));
        const QByteArray segment = jpeg.mid(at, length);
        if (uchar(jpeg[at + 1]) == 0xE1 && segment.mid(4, 6) == QByteArray("Exif\0\0", 6)) {
            exif = segment;
        } else {
            rest += segment;
            // This matches a baseline frame header. Were the encoder to write progressive files
            // (0xC2), frameEnd would stay at -1 and the assertion below would stop the test.
            if (uchar(jpeg[at + 1]) == 0xC0)
                frameEnd = rest.size();
        }
        at += length;
        // True once, when the loop is about to end: the scan header and the compressed data are
        // then copied over in one piece.
        if (at + 4 > jpeg.size() || uchar(jpeg[at + 1]) == 0xDA)
            rest += jpeg.mid(at);
    }
    ASSERT_FALSE(exif.isEmpty());
    ASSERT_GT(frameEnd, 0);
    const QByteArray afterFrame = rest.left(frameEnd) + exif + rest.mid(frameEnd);
    // An ICC segment too short to hold its header, before the EXIF one.
    const QByteArray brokenIcc = JpegWith(jpeg, 0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"exif after the frame", afterFrame}, {"broken icc before the exif", brokenIcc}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QStringLiteral("moved.jpg"));
        ASSERT_TRUE(WriteFile(path, c.bytes));
        RasterImage image;
        QString why;
        ASSERT_TRUE(image.Load(path, &why)) << Text(why);
        // Orientation 6 turns 40 x 24 into 24 x 40, so an EXIF block that was missed would show as
        // the unturned size.
        EXPECT_EQ(QSize(image.GetWidth(), image.GetHeight()), QSize(24, 40));
        EXPECT_EQ(ReadImageSize(path), QSize(24, 40));
    }
}

// Every JPEG and PNG written holds RGB samples: a grey or CMYK photo's
// profile would describe colours the file no longer has.
TEST_F(MetadataTest, OnlyAnRgbProfileGoesWithTheWrittenPixels)
{
    const QByteArray rgb = Icc();
    // Bytes 16 to 19 of an ICC header name the colour space. This guards the offset that the
    // replacement below relies on.
    ASSERT_EQ(rgb.mid(16, 4), QByteArray("RGB "));
    for (const char* space : {"RGB ", "GRAY", "CMYK"}) {
        ImageMetadata kept;
        kept.icc = rgb;
        // Nothing but the signature changes, so the three profiles differ solely in the space they
        // claim. The trailing blank in "RGB " is part of the four bytes.
        kept.icc.replace(16, 4, QByteArray(space, 4));
        const bool keep = std::strcmp(space, "RGB ") == 0;
        for (const char* format : {"JPEG", "PNG"}) {
            SCOPED_TRACE(std::string(space) + " profile in " + format);
            QByteArray bytes = Encoded(testimages::Noise(12, 8, 3).ToQImage(), format);
            metadata::WriteRequest request;
            // The request holds a pointer, so kept has to stay alive until Write returns.
            request.metadata = &kept;
            request.width = 12;
            request.height = 8;
            QString why;
            ASSERT_TRUE(metadata::Write(&bytes, request, &why)) << Text(why);
            EXPECT_EQ(ReadBack(bytes).icc, keep ? kept.icc : QByteArray());
        }
    }
}

TEST_F(MetadataTest, DamagedBlocksCostTheMetadataNotTheImage)
{
    const QByteArray jpeg = Plain("jpg");
    const QByteArray png = Plain("png");
    // The length is given because the identifier ends in two zero bytes, which a plain C string
    // would lose.
    const QByteArray exif("Exif\0\0", 6);
    QByteArray noise;
    // A fixed start value gives the same bytes on each run, so a failure can be repeated.
    testimages::Lcg rng(9);
    for (int i = 0; i < 300; ++i)
        noise.append(static_cast<char>(rng.Next()));
    // The EXIF cases break different steps of the parse. The first offset reads as 0x7FFFFF00. The
    // cut directory announces 65535 entries and ends inside the first. The huge count is
    // 0x40000000 two-byte values, or 2^31 bytes, one more than a signed 32-bit size can hold. The
    // ICC case calls itself piece 3 of 2.
    const struct {
        const char* name;
        QByteArray file;
    } cases[] = {
        {"IFD offset past the end", JpegWith(jpeg, 0xE1, exif + Raw({'I', 'I', 42, 0, 0, 0xFF, 0xFF, 0x7F}))},
        {"IFD cut short", JpegWith(jpeg, 0xE1, exif + Raw({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01}))},
        {"orientation with a huge count",
            JpegWith(jpeg, 0xE1,
                exif + Raw({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0x40, 0, 0, 0, 0x7F, 0, 0, 0}))},
        {"EXIF of noise", JpegWith(jpeg, 0xE1, exif + noise)},
        {"XMP that is not XML", JpegWith(jpeg, 0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta <<", 43))},
        {"ICC pieces out of order", JpegWith(jpeg, 0xE2, QByteArray("ICC_PROFILE\0\x03\x02", 14) + noise)},
        {"Photoshop block of noise", JpegWith(jpeg, 0xED, QByteArray("Photoshop 3.0\0", 14) + noise)},
        {"PNG eXIf of noise", PngWith(png, "eXIf", noise)},
        {"PNG iCCP not deflated", PngWith(png, "iCCP", QByteArray("ICC Profile\0\0", 13) + noise)},
        {"PNG text EXIF of noise", PngWith(png, "tEXt", QByteArray("Raw profile type exif\0", 22) + noise)},
    };
    RasterImage reference;
    ASSERT_TRUE(reference.LoadData(jpeg));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        QString why;
        ASSERT_TRUE(image.LoadData(c.file, &why)) << Text(why);
        ASSERT_EQ(image.GetWidth(), 40);
        ASSERT_EQ(image.GetHeight(), 24);
        // The reference comes from the lossy JPEG, so its pixels are comparable with the JPEG
        // cases but not with the PNG ones. The bottom right corner shows that decoding reached the
        // end.
        if (c.file.startsWith("\xFF\xD8")) {
            EXPECT_EQ(image.GetPixel(39, 23), reference.GetPixel(39, 23));
        }
        // Whatever the load kept of a damaged block must not upset a later save, nor leave a file
        // that the metadata reader throws on.
        for (const char* ext : {"jpg", "png"}) {
            const QString target = Path(QStringLiteral("out.") + QLatin1String(ext));
            EXPECT_TRUE(image.Save(target, &why)) << ext << Text(why);
            EXPECT_TRUE(RasterImage().Load(target, &why)) << ext << Text(why);
            EXPECT_NO_THROW(ReadBackFile(target));
        }
    }
}

// Every Orientation tag of a file's EXIF, in order.
std::vector<long> OrientationTags(const QByteArray& file)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.constData()),
        static_cast<long>(file.size()));
    image->readMetadata();
    // A list keeps duplicates, which a lookup by key would hide.
    std::vector<long> tags;
    for (const auto& datum : image->exifData())
        if (datum.key() == "Exif.Image.Orientation")
            tags.push_back(datum.toLong());
    return tags;
}

// ImageMagick's hexadecimal text profile in a deflated zTXt chunk.
QByteArray RawProfileChunk(const char* name, const QByteArray& bytes)
{
    // The layout is the name, the byte count padded to eight characters, then hex in lines of 72
    // digits. A 100-byte profile gives 200 digits, in lines of 72, 72 and 56.
    QByteArray text = "\n" + QByteArray(name) + "\n" + QByteArray::number(bytes.size()).rightJustified(8, ' ') + "\n";
    const QByteArray hex = bytes.toHex();
    for (qsizetype at = 0; at < hex.size(); at += 72)
        text += hex.mid(at, 72) + "\n";
    // compressBound gives the worst-case size, so compress cannot run out of room. n goes in as
    // the capacity and comes back as the bytes used, to which the buffer is then cut.
    QByteArray deflated(static_cast<qsizetype>(compressBound(static_cast<uLong>(text.size()))), '\0');
    uLongf n = static_cast<uLongf>(deflated.size());
    compress(reinterpret_cast<Bytef*>(deflated.data()), &n, reinterpret_cast<const Bytef*>(text.constData()),
        static_cast<uLong>(text.size()));
    deflated.resize(static_cast<qsizetype>(n));
    // The first zero ends the keyword and the second is the compression method, deflate. This is
    // the chunk's body alone; the length, type and CRC are left to the caller.
    return QByteArray("Raw profile type ") + name + QByteArray("\0\0", 2) + deflated;
}

// Blocks whose declarations would cost gigabytes or minutes in the parser
// are left out with one warning line each; the image and the blocks within
// their bounds stay.
TEST_F(MetadataTest, BlocksOverTheirBoundsAreLeftOutWithAWarning)
{
    const QByteArray png = Plain("png");
    const QByteArray jpeg = Plain("jpg");
    const QByteArray sharedExif = hostile::SharedValueExif(4, 256, 64 * 1024);
    const QByteArray fewProperties = hostile::XmpText(hostile::ManyPropertyXmp(50));
    // The JPEG case asks for 50000 where the PNG ones use 64 * 1024, because a JPEG segment's
    // two-byte length cannot describe a body that large.
    const struct {
        const char* name;
        QByteArray file;
        const char* warning;  // empty: nothing left out
        bool exif;
        bool xmp;
    } cases[] = {
        {"eXIf of shared values", hostile::WithPngChunk(png, "eXIf", sharedExif), "EXIF left out: its entries", false, false},
        {"text EXIF of shared values",
            hostile::WithPngChunk(png, "zTXt", RawProfileChunk("exif", QByteArray("Exif\0\0", 6) + sharedExif)),
            "EXIF left out: its entries", false, false},
        {"JPEG EXIF of shared values",
            JpegWith(jpeg, 0xE1, QByteArray("Exif\0\0", 6) + hostile::SharedValueExif(4, 256, 50000)),
            "EXIF left out: its entries", false, false},
        {"XMP of many properties, beside sound EXIF",
            hostile::WithPngChunk(hostile::WithPngChunk(png, "iTXt", hostile::XmpText(hostile::ManyPropertyXmp(5000))),
                "eXIf", hostile::OrientationExif({1})),
            "XMP left out: the packet has 50", true, false},
        {"XMP within its bounds", hostile::WithPngChunk(png, "iTXt", fewProperties), "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        QString why;
        ASSERT_TRUE(image.LoadData(c.file, &why)) << Text(why);
        EXPECT_EQ(QSize(image.GetWidth(), image.GetHeight()), QSize(40, 24));
        if (*c.warning) {
            // Fatal, because the next line calls front(), which must not be used on an empty list.
            ASSERT_EQ(image.Warnings().size(), 1);
            // Matching the start alone leaves the rest of the message free. "the packet has 50"
            // accepts any count beginning with those digits, such as 5000.
            EXPECT_TRUE(image.Warnings().front().startsWith(QLatin1String(c.warning))) << Text(image.Warnings().front());
        } else {
            EXPECT_TRUE(image.Warnings().isEmpty());
        }
        const ImageMetadata* kept = image.Metadata();
        // A null pointer counts as having no block, so an image may drop its metadata object
        // altogether when nothing was kept.
        EXPECT_EQ(kept && !kept->exif.isEmpty(), c.exif);
        EXPECT_EQ(kept && !kept->xmp.isEmpty(), c.xmp);
        for (const char* ext : {"jpg", "png"}) {
            const QString target = Path(QStringLiteral("bounded.") + QLatin1String(ext));
            ASSERT_TRUE(image.Save(target, &why)) << ext << Text(why);
            const Found found = ReadBackFile(target);
            // The block left out on opening must not come back on saving, and a sound one beside
            // it must still be written.
            EXPECT_EQ(found.exif.empty(), !c.exif) << ext;
            EXPECT_EQ(found.xmp.count("Xmp.xmp.P0"), c.xmp ? 1u : 0u) << ext;
        }
    }
}

// What is saved looks like what was opened: a PNG's EXIF orientation turns
// its pixels as a JPEG's does, and every written EXIF holds one Orientation,
// 1, even when the file held two that disagree.
TEST_F(MetadataTest, OrientationOfEveryFormatAppliedAndWrittenOnce)
{
    const QByteArray png = Plain("png", 40, 24);
    const QByteArray jpeg = Plain("jpg", 40, 24);
    const QByteArray exifPrefix("Exif\0\0", 6);
    // reference is a C++ reference to png or jpeg above, so both must outlive the table. The last
    // case expects 6: of two tags that disagree, the first decides.
    const struct {
        const char* name;
        QByteArray file;
        const QByteArray& reference;
        int orientation;
    } cases[] = {
        {"PNG eXIf 6", hostile::WithPngChunk(png, "eXIf", hostile::OrientationExif({6})), png, 6},
        {"PNG text EXIF 8", hostile::WithPngChunk(png, "zTXt", RawProfileChunk("exif", exifPrefix + hostile::OrientationExif({8}))), png, 8},
        {"PNG eXIf 3", hostile::WithPngChunk(png, "eXIf", hostile::OrientationExif({3})), png, 3},
        {"JPEG with 6, then 3", JpegWith(jpeg, 0xE1, exifPrefix + hostile::OrientationExif({6, 3})), jpeg, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage reference;
        ASSERT_TRUE(reference.LoadData(c.reference));
        // The extension follows the content's signature, so name and data agree for both readers
        // of the path.
        const QString path = Path(c.file.startsWith("\x89PNG") ? QStringLiteral("turned.png") : QStringLiteral("turned.jpg"));
        ASSERT_TRUE(WriteFile(path, c.file));
        RasterImage image;
        QString why;
        ASSERT_TRUE(image.Load(path, &why)) << Text(why);
        const bool across = c.orientation >= 5;
        const int w = across ? 24 : 40;
        const int h = across ? 40 : 24;
        ASSERT_EQ(QSize(image.GetWidth(), image.GetHeight()), QSize(w, h));
        EXPECT_EQ(ReadImageSize(path), QSize(w, h));
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QPoint s = Stored(c.orientation, x, y, w, h);
                wrong += image.GetPixel(x, y) != reference.GetPixel(s.x(), s.y());
            }
        EXPECT_EQ(wrong, 0);
        for (const char* ext : {"jpg", "png"}) {
            const QString saved = Path(QStringLiteral("upright.") + QLatin1String(ext));
            ASSERT_TRUE(image.Save(saved, &why)) << Text(why);
            // The whole list is compared, so a missing tag, a second one or a value other than 1
            // all fail.
            EXPECT_EQ(OrientationTags(ReadFile(saved)), std::vector<long>{1}) << ext;
            RasterImage again;
            ASSERT_TRUE(again.Load(saved, &why)) << Text(why);
            EXPECT_EQ(QSize(again.GetWidth(), again.GetHeight()), QSize(w, h)) << ext;
        }
    }
}

}  // namespace
