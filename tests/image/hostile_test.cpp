// Hostile files and paths: refused with a reason and nothing on stderr;
// valid files still decode as Qt's readers did; saves never write through a
// link and say why they failed.
#include "codecs.h"
#include "hostilefiles.h"
#include "jpegframe.h"
#include "jpegquality.h"
#include "rasterimage.h"
#include "testfiles.h"
#include "testimages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace imprimo;

namespace {

QByteArray SaveToBytes(const RasterImage& image, const QString& path)
{
    EXPECT_TRUE(image.Save(path));
    return ReadAll(path);
}

// The nearest-colour rule as stated, searched for every pixel.
int NearestByRule(const QVector<Colour>& table, Colour c)
{
    int best = 0;
    int bestDistance = INT32_MAX;
    for (int k = 0; k < table.size(); ++k) {
        const int dr = RedOf(table[k]) - RedOf(c);
        const int dg = GreenOf(table[k]) - GreenOf(c);
        const int db = BlueOf(table[k]) - BlueOf(c);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

class HostileTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

}  // namespace

// Every hostile file is refused with a message naming its fault, leaves the
// image empty and prints nothing itself (libpng and libjpeg stay silent).
TEST_F(HostileTest, HostileFilesAreRefusedQuietlyWithTheReason)
{
    using hostile::JpegSpec;
    const QByteArray photo = hostile::LibjpegFile(96, 64, {});
    const auto [scanBegin, scanEnd] = hostile::FirstScanData(photo);
    ASSERT_GT(scanEnd - scanBegin, 200);
    QByteArray truncated = photo.left(scanBegin + (scanEnd - scanBegin) / 2) + hostile::JpegEnd();
    QByteArray zeroed = photo;
    for (qsizetype i = scanBegin; i < scanEnd; ++i)
        zeroed[i] = 0;
    // Restart markers numbered one ahead of where they should be.
    QByteArray restarts = hostile::LibjpegFile(96, 64, {JCS_RGB, false, 1, true});
    int renumbered = 0;
    for (qsizetype i = 0; i + 1 < restarts.size(); ++i)
        if (uchar(restarts[i]) == 0xFF && uchar(restarts[i + 1]) >= 0xD0 && uchar(restarts[i + 1]) <= 0xD7) {
            restarts[i + 1] = char(0xD0 + (uchar(restarts[i + 1]) - 0xD0 + 1) % 8);
            ++renumbered;
        }
    ASSERT_GT(renumbered, 2);

    // PNG: a deflate stream with a broken block, a filter byte of 7, fewer
    // rows than the header says.
    QByteArray rows;
    for (int y = 0; y < 8; ++y)
        rows += QByteArray(1, '\0') + QByteArray(8, char(y * 30));
    QByteArray badZlib = hostile::GreyPng(8, 8, rows);
    {
        const qsizetype idat = badZlib.indexOf("IDAT");
        const quint32 length = qFromBigEndian<quint32>(badZlib.constData() + idat - 4);
        QByteArray body = badZlib.mid(idat + 4, length);
        body[2] = char(0xFF);  // first deflate block header: reserved type
        badZlib = badZlib.left(idat - 4) + hostile::PngChunk("IDAT", body) + badZlib.mid(idat + 8 + length);
    }
    QByteArray badFilter = rows;
    badFilter[9 * 3] = 7;

    // GIF: the image's LZW minimum code size set to 13.
    const QByteArray gif = hostile::WithLzwCodeSize(SaveToBytes(testimages::Palette(16, 8, 8, 2), Path("good.gif")), 13);
    ASSERT_FALSE(gif.isEmpty());

    // BMP: an RLE8 image 4 x 2 made sound, then broken one way at a time.
    const QByteArray rle("\x04\x03\x00\x00\x04\x01\x00\x01", 8);
    auto bmp = [&](qint32 height, quint32 headerSize, quint32 offset, bool palette) {
        QByteArray info = QByteArray(40, '\0');
        qToLittleEndian<quint32>(40, info.data());
        qToLittleEndian<qint32>(4, info.data() + 4);
        qToLittleEndian<qint32>(height, info.data() + 8);
        qToLittleEndian<quint16>(1, info.data() + 12);
        qToLittleEndian<quint16>(8, info.data() + 14);
        qToLittleEndian<quint32>(1, info.data() + 16);  // BI_RLE8
        qToLittleEndian<quint32>(palette ? 4 : 0, info.data() + 32);
        qToLittleEndian<quint32>(headerSize, info.data());
        const QByteArray table = palette ? QByteArray("\0\0\0\0\x40\x40\x40\0\x80\x80\x80\0\xFF\xFF\xFF\0", 16)
                                         : QByteArray();
        const quint32 pixels = offset ? offset : 14 + 40 + quint32(table.size());
        QByteArray head(14, '\0');
        head[0] = 'B';
        head[1] = 'M';
        qToLittleEndian<quint32>(pixels + quint32(rle.size()), head.data() + 2);
        qToLittleEndian<quint32>(pixels, head.data() + 10);
        return head + info + table + rle;
    };
    {
        RasterImage sound;
        QString error;
        ASSERT_TRUE(sound.LoadData(bmp(2, 40, 0, true), &error)) << error.toStdString();
        EXPECT_EQ(sound.GetPixel(0, 1), MakeColour(0xFF, 0xFF, 0xFF));
    }

    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"cmyk-16384-progressive.jpg", hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 4, true}), "needs 3072 MiB"},
        {"noscan-16384-progressive.jpg", hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 3, true}),
            "more than the 1024 MiB limit"},
        {"huge-frame.jpg", hostile::JpegWithoutScanData(JpegSpec{60000, 60000, 3, false}), "too large"},
        {"noscan-16384-baseline.jpg", hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 3, false}),
            "premature end of data segment"},
        {"noscan-progressive-grey.jpg", hostile::JpegWithoutScanData(JpegSpec{2048, 2048, 1, true}),
            "premature end of data segment"},
        {"truncated-with-eoi.jpg", truncated, "premature end of data segment"},
        {"cut.jpg", photo.left(photo.size() - 40), "Premature end of JPEG file"},
        {"zeroed-scan.jpg", zeroed, "Corrupt JPEG data"},
        {"wrong-restarts.jpg", restarts, "instead of RST"},
        {"scans-600.jpg", hostile::JpegManyScans(64, 64, 600), "too many scans"},
        {"bad-zlib.png", badZlib, "IDAT"},
        {"bad-filter.png", hostile::GreyPng(8, 8, badFilter), "bad adaptive filter value"},
        {"missing-rows.png", hostile::GreyPng(8, 12, rows), "Not enough image data"},
        {"lzw-13.gif", gif, "LZW code size"},
        {"top-down-rle.bmp", bmp(-2, 40, 0, true), "top-down and RLE"},
        {"header-size.bmp", bmp(2, 0xFFFFFFFFu, 0, true), "header size"},
        {"rle-without-palette.bmp", bmp(2, 40, 0, false), "no colour table"},
        {"offset-in-header.bmp", bmp(2, 40, 30, true), "inside its header"},
        // Found by fuzzing: Qt made a gigabyte of pixels of these 30 bytes.
        {"unknown-header.bmp", QByteArray::fromBase64("Qk2aODk8IURPQ1RZUEUgc3ZnAiH5igEAIAAsAgEE"), "header is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QString::fromLatin1(c.name));
        WriteAll(path, c.bytes);
        RasterImage image = testimages::Noise(2, 2);
        QString error;
        bool loaded = true;
        const std::string printed = CaptureStderr([&] { loaded = image.Load(path, &error); });
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(image.IsNull());
        EXPECT_TRUE(error.contains(QLatin1String(c.says), Qt::CaseInsensitive)) << error.toStdString();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(ReadAll(path), c.bytes);
    }
}

// Sound PNGs, every filter type among them, decode without a word.
TEST_F(HostileTest, SoundPngDecodesSilently)
{
    QByteArray rows;
    for (int y = 0; y < 8; ++y)
        rows += QByteArray(1, '\0') + QByteArray(8, char(y * 30));
    RasterImage image;
    QString error;
    bool loaded = false;
    const std::string printed = CaptureStderr([&] { loaded = image.LoadData(hostile::GreyPng(8, 8, rows), &error); });
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(image.GetBPP(), 8);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(image.GetPixel(7, y), MakeColour(y * 30, y * 30, y * 30)) << y;
    for (int y = 0; y < 8; ++y)
        rows[9 * y] = char(y % 5);  // none, sub, up, average, Paeth: still sound
    EXPECT_TRUE(image.LoadData(hostile::GreyPng(8, 8, rows), &error)) << error.toStdString();
}

// A FIFO must not block, a device must not be read without end, a folder is
// not an image; a link to a sound file opens.
TEST_F(HostileTest, OnlyRegularFilesAreRead)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.png")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), Path("zero.bmp")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    ASSERT_TRUE(testimages::Noise(5, 4).Save(Path("real.png")));
    ASSERT_TRUE(QFile::link(Path("real.png"), Path("link.png")));
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"fifo.png", "FIFO"},
        {"zero.bmp", "character device"},
        {"folder.png", "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        QString error;
        EXPECT_FALSE(image.Load(Path(QString::fromLatin1(c.name)), &error));
        EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
    RasterImage linked;
    EXPECT_TRUE(linked.Load(Path("link.png")));
    EXPECT_EQ(linked.GetWidth(), 5);
}

// A file one byte past the limit is refused without being read (it is
// sparse here: reading it would take a gigabyte).
TEST_F(HostileTest, OversizedFileIsRefused)
{
    QFile f(Path("big.bmp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("BM");
    ASSERT_TRUE(f.resize(kMaxDecodedBytes + 1));
    f.close();
    RasterImage image;
    QString error;
    EXPECT_FALSE(image.Load(Path("big.bmp"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
}

// djpeg's decoding of a JPEG as a QImage (RGB32), or a null image when
// djpeg is not installed.
QImage DecodeWithDjpeg(const QByteArray& jpeg)
{
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty())
        return QImage();
    QProcess process;
    process.start(djpeg, {QStringLiteral("-pnm")});
    process.write(jpeg);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    const QByteArray pnm = process.readAllStandardOutput();
    QImage image;
    EXPECT_TRUE(image.loadFromData(pnm, pnm.startsWith("P5") ? "pgm" : "ppm"));
    return image.convertToFormat(QImage::Format_RGB32);
}

// libjpeg-turbo decodes what Qt's reader decoded and what djpeg decodes,
// pixel for pixel (accurate integer IDCT, smooth upsampling): colour with
// and without subsampling, progressive, restart intervals, grey and Adobe
// CMYK, and images large enough to be decoded into huge pages (odd sizes:
// a grey row is padded).
TEST_F(HostileTest, JpegDecodesAsQtDid)
{
    const struct {
        const char* name;
        hostile::JpegOptions options;
        int width = 37;
        int height = 29;
    } cases[] = {
        {"4:2:0", {}},
        {"4:4:4", {JCS_RGB, false, 0, false}},
        {"progressive", {JCS_RGB, true, 0, true}},
        {"restarts", {JCS_RGB, false, 2, true}},
        {"grey", {JCS_GRAYSCALE, false, 0, true}},
        {"grey progressive", {JCS_GRAYSCALE, true, 0, true}},
        {"cmyk", {JCS_CMYK, false, 0, false}},
        {"72 dpi", {JCS_RGB, false, 0, true, 72}},
        {"large 4:2:0", {}, 1501, 1401},
        {"large progressive", {JCS_RGB, true, 0, false}, 2049, 2049},
        {"large grey progressive", {JCS_GRAYSCALE, true, 0, true}, 2901, 2901},
        {"large cmyk", {JCS_CMYK, false, 0, false}, 1501, 1401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = hostile::LibjpegFile(c.width, c.height, c.options);
        RasterImage ours;
        QString error;
        ASSERT_TRUE(ours.LoadData(bytes, &error)) << error.toStdString();
        QBuffer buffer;
        buffer.setData(bytes);
        QImage qt = QImageReader(&buffer, "jpeg").read();
        ASSERT_FALSE(qt.isNull());
        EXPECT_EQ(ours.GetBPP(), c.options.space == JCS_GRAYSCALE ? 8 : 24);
        EXPECT_EQ(ours.HasColourTable(), c.options.space == JCS_GRAYSCALE);
        EXPECT_EQ(ours.ToQImage().dotsPerMeterX(), qt.dotsPerMeterX());
        const QImage mine = ours.ToQImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(mine, qt.convertToFormat(QImage::Format_RGB32));
        if (c.options.space != JCS_CMYK) {
            const QImage djpeg = DecodeWithDjpeg(bytes);
            if (!djpeg.isNull()) {
                EXPECT_EQ(mine, djpeg);
            }
        }
    }
}

// Below quality 90 the encoder keeps what Qt's writer gave (quantisation,
// 4:2:0, hence the very pixels, and the resolution) and only makes the
// Huffman tables fit the image, so the file is smaller; from 90 on, and on
// request, it samples chroma as asked. Progressive decodes to the same
// pixels as baseline. Colour-table and alpha images encode as their colours.
TEST_F(HostileTest, JpegEncoderHonoursTheOptions)
{
    QImage q(67, 45, QImage::Format_RGB32);
    for (int y = 0; y < q.height(); ++y)
        for (int x = 0; x < q.width(); ++x)
            q.setPixel(x, y, qRgb(x * 3, y * 5, (x * y) & 0xFF));
    q.setDotsPerMeterX(2835);
    q.setDotsPerMeterY(2835);
    const auto encode = [](const QImage& image, const SaveOptions& options) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_TRUE(codecs::EncodeJpeg(image, options, &buffer, &error)) << error.toStdString();
        return buffer.data();
    };
    const auto decode = [](const QByteArray& bytes) {
        RasterImage image;
        EXPECT_TRUE(image.LoadData(bytes));
        return image.ToQImage();
    };
    for (int quality : {-1, 10, 89}) {
        SCOPED_TRACE(quality);
        QBuffer qt;
        qt.open(QIODevice::WriteOnly);
        QImageWriter writer(&qt, "jpeg");
        writer.setQuality(quality);
        ASSERT_TRUE(writer.write(q));
        SaveOptions options;
        options.jpegQuality = quality;
        const QByteArray ours = encode(q, options);
        EXPECT_LT(ours.size(), qt.data().size());
        EXPECT_TRUE(testjpeg::ReadFrame(ours).optimisedTables);
        EXPECT_FALSE(testjpeg::ReadFrame(qt.data()).optimisedTables);
        EXPECT_EQ(EstimateJpegQuality(ours), EstimateJpegQuality(qt.data()));
        const QImage mine = decode(ours);
        const QImage theirs = decode(qt.data());
        EXPECT_EQ(mine, theirs);
        EXPECT_EQ(mine.dotsPerMeterX(), theirs.dotsPerMeterX());
        EXPECT_EQ(mine.dotsPerMeterX(), 2834);  // 72 dpi
    }

    const struct {
        int quality;
        ChromaSubsampling subsampling;
        bool progressive;
        int process, lumaH, lumaV;
    } cases[] = {
        {89, ChromaSubsampling::Auto, false, 0, 2, 2},
        {90, ChromaSubsampling::Auto, false, 0, 1, 1},
        {-1, ChromaSubsampling::S444, false, 0, 1, 1},
        {95, ChromaSubsampling::S422, false, 0, 2, 1},
        {95, ChromaSubsampling::S420, true, 2, 2, 2},
        {50, ChromaSubsampling::Auto, true, 2, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << " " << int(c.subsampling) << " " << c.progressive);
        SaveOptions options;
        options.jpegQuality = c.quality;
        options.subsampling = c.subsampling;
        options.progressive = c.progressive;
        const QByteArray bytes = encode(q, options);
        const testjpeg::Frame frame = testjpeg::ReadFrame(bytes);
        EXPECT_EQ(frame.process, c.process);
        EXPECT_EQ(frame.horizontal, (std::vector<int>{c.lumaH, 1, 1}));
        EXPECT_EQ(frame.vertical, (std::vector<int>{c.lumaV, 1, 1}));
        if (c.progressive) {
            options.progressive = false;
            EXPECT_EQ(decode(bytes), decode(encode(q, options)));
        }
    }

    // Other layouts encode as their RGB32 form.
    SaveOptions options;
    options.jpegQuality = 80;
    QImage alpha = q.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(3, 4, qRgba(10, 20, 30, 0));
    EXPECT_EQ(encode(alpha, options), encode(alpha.convertToFormat(QImage::Format_RGB32), options));
    const QImage indexed = testimages::Palette(67, 45, 8, 3).ToQImage();
    EXPECT_EQ(encode(indexed, options), encode(indexed.convertToFormat(QImage::Format_RGB32), options));
}

// Written colour-table pixels take exactly the colour the rule gives, with
// ties and duplicate entries, whether searched or found in the cache.
TEST_F(HostileTest, PaletteWritesFollowTheNearestColourRule)
{
    QVector<QRgb> ties = {qRgb(0, 0, 0), qRgb(10, 0, 0), qRgb(20, 0, 0), qRgb(10, 0, 0), qRgb(0, 0, 200)};
    QVector<QRgb> spread;
    for (int i = 0; i < 256; ++i)
        spread.append(qRgb((i * 37) & 0xFF, (i * 91) & 0xFF, (i * 53) & 0xFF));
    QVector<QRgb> greys;
    for (int i = 0; i < 16; ++i)
        greys.append(qRgb(i * 17, i * 17, i * 17));
    QVector<QRgb> two = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
    testimages::Lcg rng(2024);
    std::vector<Colour> colours;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 15)
            colours.push_back(MakeColour(r, g, (r + g) & 0xFF));
    for (int i = 0; i < 4000; ++i)
        colours.push_back(rng.Next() & 0xFFFFFF);
    colours.push_back(MakeColour(5, 0, 0));
    colours.push_back(MakeColour(15, 0, 0));
    colours.push_back(MakeColour(0, 0, 100));
    for (const QVector<QRgb>* table : {&ties, &spread, &greys, &two}) {
        SCOPED_TRACE(table->size());
        QImage q(static_cast<int>(colours.size()), 2, QImage::Format_Indexed8);
        q.setColorTable(*table);
        q.fill(0);
        RasterImage image = RasterImage::FromQImage(q, table->size() <= 2 ? 1 : table->size() <= 16 ? 4 : 8);
        const QVector<Colour> rule = image.ColourTable();
        // Twice: the second row is served from the cache the first filled.
        for (int y = 0; y < 2; ++y)
            image.WriteRow(y, 0, static_cast<int>(colours.size()), colours.data());
        int wrong = 0;
        for (int y = 0; y < 2; ++y)
            for (size_t i = 0; i < colours.size(); ++i)
                wrong += image.ToQImage().pixelIndex(static_cast<int>(i), y) != NearestByRule(rule, colours[i]);
        EXPECT_EQ(wrong, 0);
    }
}

// A link at the output path is replaced by a new file; the file it pointed
// to keeps its bytes, and a dangling link's target is not created. An
// existing file keeps its permissions; a path that is no file is refused.
TEST_F(HostileTest, SaveReplacesALinkAndNeverWritesThroughIt)
{
    const RasterImage image = testimages::Noise(6, 5, 3);
    WriteAll(Path("precious.png"), "precious bytes");
    ASSERT_TRUE(QFile::link(Path("precious.png"), Path("out.png")));
    ASSERT_TRUE(QFile::link(Path("nowhere.png"), Path("dangling.png")));
    for (const char* name : {"out.png", "dangling.png"}) {
        SCOPED_TRACE(name);
        QString error;
        ASSERT_TRUE(image.Save(Path(QString::fromLatin1(name)), &error)) << error.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(Path(QString::fromLatin1(name))).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        RasterImage back;
        ASSERT_TRUE(back.Load(Path(QString::fromLatin1(name))));
        EXPECT_EQ(back.GetPixel(5, 4), image.GetPixel(5, 4));
    }
    EXPECT_EQ(ReadAll(Path("precious.png")), QByteArray("precious bytes"));
    EXPECT_FALSE(QFile::exists(Path("nowhere.png")));

    WriteAll(Path("mode.bmp"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(Path("mode.bmp")).constData(), 0640), 0);
    ASSERT_TRUE(image.Save(Path("mode.bmp")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("mode.bmp")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.png")).constData(), 0600), 0);
    QString error;
    EXPECT_FALSE(image.Save(Path("fifo.png"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
    // Only the files made here remain: no temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 5);
}

// A write that fails says why: the system's reason for a full disk, the
// format's limit for a JPEG too wide; never "Unknown error".
TEST_F(HostileTest, FailedWritesSayWhy)
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "no /dev/full here";
    const RasterImage photo = testimages::Noise(300, 300, 4);
    const RasterImage palette = testimages::Palette(300, 300, 8, 6);
    const struct {
        const char* name;
        bool (*encode)(const RasterImage&, QIODevice*, QString*);
    } encoders[] = {
        {"bmp", [](const RasterImage& i, QIODevice* d, QString* e) { return codecs::EncodeBmp(i.ToQImage(), 24, d, e); }},
        {"jpeg", [](const RasterImage& i, QIODevice* d, QString* e) {
             SaveOptions options;
             options.jpegQuality = 90;
             return codecs::EncodeJpeg(i.ToQImage(), options, d, e);
         }},
        {"gif", [](const RasterImage& i, QIODevice* d, QString* e) { return codecs::EncodeGif(i.ToQImage(), d, e); }},
    };
    for (const auto& c : encoders) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(c.encode(photo, &full, &error));
        EXPECT_EQ(error, QStringLiteral("No space left on device"));
    }
    QString error;
    EXPECT_FALSE(codecs::EncodePalettePng(palette.ToQImage(), 8, &full, &error));
    EXPECT_EQ(error, QStringLiteral("No space left on device"));

    QImage wide(65501, 1, QImage::Format_RGB32);
    wide.fill(0);
    error.clear();
    EXPECT_FALSE(RasterImage::FromQImage(wide, 24).Save(Path("wide.jpg"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("65500"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(Path("wide.jpg")));
}

// 16-bit PNGs take eight bytes a pixel: large ones (past the size where
// memory is mapped rather than allocated) must open as small ones do.
TEST_F(HostileTest, Large16BitPngsOpen)
{
    for (const QImage::Format format : {QImage::Format_RGBA64, QImage::Format_RGBX64, QImage::Format_Grayscale16}) {
        QImage q(1600, 1400, format);
        q.fill(QColor::fromRgba64(0x1010, 0x8080, 0xF0F0, format == QImage::Format_RGBA64 ? 0x8000 : 0xFFFF));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(q.save(&buffer, "PNG"));
        RasterImage image;
        QString error;
        ASSERT_TRUE(image.LoadData(png, &error)) << format << ": " << error.toStdString();
        EXPECT_EQ(image.GetWidth(), 1600);
        EXPECT_EQ(image.GetHeight(), 1400);
        EXPECT_EQ(image.GetPixel(1599, 1399), image.GetPixel(0, 0));
        if (format == QImage::Format_RGBX64) {
            EXPECT_EQ(image.GetPixel(1599, 1399), MakeColour(0x10, 0x80, 0xF0));
        }
    }
}

// Compressed text chunks inflate about a thousandfold: forty of them, in a
// file of 300 KiB, must not cost the reader gigabytes. Measured in a child
// process so that the peak is the load's own.
TEST_F(HostileTest, CompressedTextChunksAreNoMemoryBomb)
{
    QByteArray text(7'990'000, 'a');  // under libpng's limit for one chunk
    QByteArray deflated(static_cast<qsizetype>(compressBound(static_cast<uLong>(text.size()))), '\0');
    uLongf n = static_cast<uLongf>(deflated.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &n, reinterpret_cast<const Bytef*>(text.constData()),
                  static_cast<uLong>(text.size()), 9),
        Z_OK);
    deflated.resize(static_cast<qsizetype>(n));
    QByteArray rows;
    for (int y = 0; y < 8; ++y)
        rows += QByteArray(9, '\0');
    const QByteArray sound = hostile::GreyPng(8, 8, rows);
    const qsizetype idat = sound.indexOf("IDAT") - 4;
    QByteArray bomb = sound.left(idat);
    for (int i = 0; i < 40; ++i)
        bomb += hostile::PngChunk("zTXt", QByteArray("Comment") + QByteArray::number(i) + QByteArray(2, '\0') + deflated);
    bomb += sound.mid(idat);
    ASSERT_LT(bomb.size(), 400'000);
    EXPECT_EXIT(
        {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            RasterImage image;
            QString error;
            const bool loaded = image.LoadData(bomb, &error);
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const long grownMiB = (after.ru_maxrss - before.ru_maxrss) / 1024;
            std::fprintf(stderr, "loaded %d, peak grew %ld MiB\n", int(loaded), grownMiB);
            std::exit(loaded && image.GetPixel(7, 7) == MakeColour(0, 0, 0) && grownMiB < 128 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A palette PNG whose pixel data fails midway is refused; the reader's
// colour table is released on that path too (the sanitizer build checks).
TEST_F(HostileTest, PalettePngFailingMidwayIsRefused)
{
    QByteArray grey = hostile::GreyPng(8, 8, QByteArray(2 * 9, '\0'));  // two rows of eight
    grey[8 + 8 + 9] = 3;  // colour type: palette
    const QByteArray ihdr = grey.mid(8 + 8, 13);
    const qsizetype idat = grey.indexOf("IDAT") - 4;
    const QByteArray png = grey.left(8) + hostile::PngChunk("IHDR", ihdr)
        + hostile::PngChunk("PLTE", QByteArray("\x10\x20\x30\x40\x50\x60", 6)) + grey.mid(idat);
    RasterImage image;
    QString error;
    EXPECT_FALSE(image.LoadData(png, &error));
    EXPECT_TRUE(error.startsWith("the PNG data is damaged")) << error.toStdString();
    EXPECT_TRUE(image.IsNull());
}

// The newer formats' bombs: every buffer a decoder holds counts against
// the one limit, HEIF metadata is bounded before libheif reads it, and a
// HEIF picture past the pixel budget is refused before decoding; files of
// the same shapes within the bounds still open, pixel for pixel.
TEST_F(HostileTest, NewFormatBombsAreRefusedBeforeTheyCost)
{
    QByteArray heic;
    {
        QImage small(64, 64, QImage::Format_RGB32);
        small.fill(qRgb(90, 120, 150));
        heic = SaveToBytes(RasterImage::FromQImage(small, 24), Path("small.heic"));
    }
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } refused[] = {
        {"lossless WebP of 16384 x 10922", hostile::LosslessWebp(16384, 10922), "image too large"},
        {"2,000 Exif items", hostile::HeifExifBomb(2000, 32, 256 * 1024), "2000 metadata items"},
        {"an Exif item of 32 extents", hostile::HeifExifBomb(1, 32, 1024), "of 32 parts"},
        {"an Exif item over 4 MiB", hostile::HeifExifBomb(1, 16, 300 * 1024), "metadata is too large (more than 4 MiB)"},
        {"Exif items over 32 MiB in all", hostile::HeifExifBomb(40, 4, 1 << 20), "metadata is too large (more than 32 MiB)"},
        {"HEIC declaring 10240 x 10240", hostile::WithDeclaredSize(heic, 10240, 10240), "64-megapixel budget"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        QString error;
        EXPECT_FALSE(image.LoadData(c.bytes, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
        EXPECT_TRUE(image.IsNull());
    }

    // Within the bounds: a HEIF with one small Exif item is left to libheif,
    // which judges the rest of it.
    RasterImage image;
    QString error;
    EXPECT_FALSE(image.LoadData(hostile::HeifExifBomb(1, 1, 1024), &error));
    EXPECT_FALSE(error.contains(QLatin1String("metadata"))) << error.toStdString();
    ASSERT_TRUE(image.LoadData(heic, &error)) << error.toStdString();

    // The first frame of an animation lands on a transparent canvas where
    // the animation decoder put it; a lossless picture decodes whole.
    ASSERT_TRUE(image.LoadData(hostile::AnimatedWebp(64, 48, 16), &error)) << error.toStdString();
    ASSERT_EQ(image.GetWidth(), 64);
    ASSERT_EQ(image.GetHeight(), 48);
    const QImage canvas = image.ToQImage();
    EXPECT_EQ(canvas.pixel(0, 0), qRgba(0, 0, 0, 1));
    EXPECT_EQ(canvas.pixel(15, 15), qRgba(0, 0, 0, 1));
    EXPECT_EQ(canvas.pixel(16, 0), 0u);
    EXPECT_EQ(canvas.pixel(63, 47), 0u);
    ASSERT_TRUE(image.LoadData(hostile::LosslessWebp(640, 480), &error)) << error.toStdString();
    EXPECT_EQ(image.GetWidth(), 640);

    // A Deflate strip small enough to hold beside the image is read whole.
    ASSERT_TRUE(image.LoadData(hostile::DeflateBombTiff(300, 200), &error)) << error.toStdString();
    EXPECT_EQ(image.GetWidth(), 300);
    EXPECT_EQ(image.ToQImage().pixel(299, 199), qRgb(0, 0, 0));
}
