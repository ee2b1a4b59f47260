// TIFF, WebP, AVIF and HEIC: round trips, files the libraries' own tools
// make, 16-bit and odd layouts, metadata and orientation, and the hostile
// files every decoder must refuse.
#include "codecs.h"
#include "hostilefiles.h"
#include "metadata.h"
#include "metadatafixtures.h"
#include "rasterimage.h"
#include "testimages.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

using namespace imprimo;
using namespace metadatafixtures;

namespace {

// Gives each test its own temporary folder. GoogleTest builds a new fixture object per test, so
// the short file names reused between tests never meet.
class FormatsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // Removes the folder and what is in it when the fixture is destroyed.
    QTemporaryDir dir;
};

// The largest difference of any channel (alpha included), and the mean
// absolute difference of the colour channels.
struct Difference {
    // In 8-bit levels, 0 to 255, or 999 when the sizes differ.
    int max = 0;
    double mean = 0;
};

Difference Compare(const RasterImage& a, const RasterImage& b)
{
    Difference d;
    // 999 is above every limit the tests set, so a wrong size fails whichever of the two values is
    // checked, and the loops below never see rows of unequal length.
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return {999, 999};
    // Both sides become non-premultiplied 32-bit pixels, so any pair of layouts can be compared
    // and opaque images read as alpha 255. A lost colour table does not show here; tests that care
    // check it separately.
    const QImage qa = a.ToQImage().convertToFormat(QImage::Format_ARGB32);
    const QImage qb = b.ToQImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < qa.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(qa.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(qb.constScanLine(y));
        for (int x = 0; x < qa.width(); ++x) {
            const int dr = std::abs(qRed(ra[x]) - qRed(rb[x]));
            const int dg = std::abs(qGreen(ra[x]) - qGreen(rb[x]));
            const int db = std::abs(qBlue(ra[x]) - qBlue(rb[x]));
            const int da = std::abs(qAlpha(ra[x]) - qAlpha(rb[x]));
            d.max = std::max({d.max, dr, dg, db, da});
            // Alpha counts towards max but not towards the mean, so a perfect alpha channel cannot
            // dilute a colour error.
            sum += dr + dg + db;
        }
    }
    // Three colour channels per pixel: 64 x 48 pixels divide the sum by 9216. The images must not
    // be empty.
    d.mean = sum / (3.0 * qa.width() * qa.height());
    return d;
}

// Smooth colour ramps and a soft disc, as lossy coders meet them in
// photos, with an alpha ramp when asked.
RasterImage Picture(int w, int h, bool alpha)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The distance from the centre in units of the disc's radius, a third of the height,
            // so 1 is the rim.
            const double d = std::hypot(x - w / 2.0, y - h / 2.0) / (h / 3.0);
            // 60 at the centre, falling smoothly to 0 at the rim, so the disc adds no hard edge
            // that a lossy coder would blur.
            const int disc = d < 1 ? int(60 * (1 - d * d)) : 0;
            // At 64 x 48 the centre (32, 24) gets red 40 + 80 + 60 = 180, green 30 + 90 = 120 and
            // blue 200 - 60 + 30 = 170. Alpha runs from 0 in the first column to 255 in the last,
            // so it needs a width above 1, and the first column has colour under full
            // transparency, which lossless formats must keep too.
            row[x] = qRgba(40 + 160 * x / w + disc, 30 + 180 * y / h, 200 - 120 * x / w + disc / 2,
                alpha ? 255 * x / (w - 1) : 255);
        }
    }
    return RasterImage::FromQImage(image, alpha ? 32 : 24);
}

// Searches the PATH. The tests use it to leave out a comparison, with a printed note, where a tool
// is not installed.
bool HaveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

// True only if the program started, ended by itself within 60 seconds and returned 0. The
// arguments go over as a list with no shell between, so paths need no quoting.
bool RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One format with its save options and the error it may show. A lossless row has 0 for both
// limits; a row without a tool leaves toolArgs null as well, and the test checks tool before it
// calls toolArgs.
struct RoundTrip {
    const char* ext;
    SaveOptions options;
    int maxError;       // any channel, after our own decoder
    double meanError;   // mean colour error
    const char* tool;   // the library's own decoder, or null
    QStringList (*toolArgs)(const QString& in, const QString& out);
};

// The two tools differ in how they take the output file: dwebp wants it after -o, heif-convert as
// its second plain argument. That is why each row carries a function and not a fixed list.
QStringList DwebpArgs(const QString& in, const QString& out) { return {in, QStringLiteral("-o"), out}; }
QStringList HeifConvertArgs(const QString& in, const QString& out) { return {in, out}; }

// Leaves webpQuality at its default; the encoder test sets other values on top to show that
// quality does not change a lossless file.
SaveOptions Lossless()
{
    SaveOptions o;
    o.webpLossless = true;
    return o;
}
SaveOptions WebpQuality(int q)
{
    SaveOptions o;
    o.webpQuality = q;
    return o;
}

TEST_F(FormatsTest, RoundTripsWithAndWithoutAlpha)
{
    // Lossless formats give back every pixel; the lossy ones at their
    // default quality stay within a few levels of a smooth photo.
    const RoundTrip cases[] = {
        {"tif", {}, 0, 0, nullptr, nullptr},
        {"webp", Lossless(), 0, 0, "dwebp", DwebpArgs},
        {"webp", WebpQuality(90), 24, 1.5, "dwebp", DwebpArgs},
        {"avif", {}, 24, 2.0, "heif-convert", HeifConvertArgs},
        {"heic", {}, 24, 1.5, "heif-convert", HeifConvertArgs},
    };
    for (const RoundTrip& c : cases) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(c.ext) + (c.options.webpLossless ? " lossless" : "") + (alpha ? " alpha" : ""));
            const RasterImage source = Picture(64, 48, alpha);
            // WebP's lossless and lossy rows and both alpha runs share this name; each save
            // replaces the file before it.
            const QString path = Path(QStringLiteral("round.") + QLatin1String(c.ext));
            QString why;
            ASSERT_TRUE(source.Save(path, c.options, &why)) << why.toStdString();
            RasterImage back;
            ASSERT_TRUE(back.Load(path, &why)) << why.toStdString();
            // The opaque source must not come back with an alpha channel of 255s, nor the other
            // one lose its alpha.
            EXPECT_EQ(back.HasAlpha(), alpha);
            EXPECT_EQ(back.GetBPP(), alpha ? 32 : 24);
            const Difference d = Compare(source, back);
            EXPECT_LE(d.max, c.maxError);
            EXPECT_LE(d.mean, c.meanError);
            if (!c.tool)
                continue;
            if (!HaveTool(c.tool)) {
                std::printf("skipped: %s is not installed\n", c.tool);
                continue;
            }
            // The library's own tool reads what we wrote to the very pixels
            // our decoder gives.
            const QString png = Path(QStringLiteral("tool.png"));
            // Clears the PNG of the round before, so that a tool which reports success without
            // writing cannot be judged by an old file.
            QFile::remove(png);
            ASSERT_TRUE(RunTool(QLatin1String(c.tool), c.toolArgs(path, png)));
            RasterImage viaTool;
            ASSERT_TRUE(viaTool.Load(png, &why)) << why.toStdString();
            // Compared with our decoded picture, not with the source: the loss happened in the
            // encoder, so two decoders of one file have to agree exactly even for lossy formats.
            const Difference t = Compare(back, viaTool);
            EXPECT_EQ(t.max, 0) << "our decoder and " << c.tool << " disagree";
        }
    }
}

// At the same settings our encoders write the very files the libraries'
// own tools do: lossless WebP at cwebp's effort whatever the quality, and
// each lossy format at its default quality.
TEST_F(FormatsTest, EncodersWriteTheToolsOwnFiles)
{
    // Three lossless settings that differ only in quality; all must give the file cwebp writes
    // with one fixed set of arguments.
    SaveOptions webpQ10 = Lossless(), webpQ100 = Lossless();
    webpQ10.webpQuality = 10;
    webpQ100.webpQuality = 100;
    // The quality is spelled out for the tool but left at the default on our side, so changing a
    // default in SaveOptions means changing its row here.
    const struct {
        const char* ext;
        SaveOptions options;
        const char* tool;
        QStringList args;  // then the PNG, "-o" and the output
    } cases[] = {
        {"webp", Lossless(), "cwebp", {"-quiet", "-lossless", "-exact"}},
        {"webp", webpQ10, "cwebp", {"-quiet", "-lossless", "-exact"}},
        {"webp", webpQ100, "cwebp", {"-quiet", "-lossless", "-exact"}},
        {"webp", {}, "cwebp", {"-quiet", "-q", "90"}},
        // The encoders' speed settings, as the tool takes them.
        {"heic", {}, "heif-enc", {"-q", "85", "-p", "preset=fast"}},
        {"avif", {}, "heif-enc", {"-A", "-q", "80", "-p", "speed=7"}},
    };
    for (const auto& c : cases) {
        if (!HaveTool(c.tool)) {
            std::printf("skipped: %s is not installed\n", c.tool);
            continue;
        }
        for (const bool alpha : {false, true}) {
            // The quality is in the trace because the three lossless rows have the same arguments
            // and could not be told apart otherwise.
            SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString() + (alpha ? " alpha" : "") + " quality "
                + std::to_string(c.options.webpQuality));
            const RasterImage source = Picture(64, 48, alpha);
            const QString png = Path(QStringLiteral("source.png"));
            const QString theirs = Path(QStringLiteral("theirs.") + QLatin1String(c.ext));
            const QString ours = Path(QStringLiteral("ours.") + QLatin1String(c.ext));
            // The tool gets the pixels as a PNG, which loses nothing, so both encoders start from
            // the same picture.
            ASSERT_TRUE(source.Save(png));
            ASSERT_TRUE(RunTool(QLatin1String(c.tool), c.args + QStringList{png, QStringLiteral("-o"), theirs}));
            QString why;
            ASSERT_TRUE(source.Save(ours, c.options, &why)) << why.toStdString();
            // The whole files are compared, container included, so even an extra or reordered
            // chunk fails.
            EXPECT_EQ(ReadFile(ours), ReadFile(theirs));
        }
    }
}

// A TIFF's compressed strips as they are in the file.
std::vector<QByteArray> RawStrips(const QString& path)
{
    // Empty when the file cannot be opened. Two such results would compare as equal, so callers
    // have to check the number of strips as well.
    std::vector<QByteArray> strips;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return strips;
    for (uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
        // Sized by the strip's stored length and read raw below, so the bytes stay compressed.
        // Comparing decoded pixels would not show which predictor or level was used.
        QByteArray strip(qsizetype(TIFFRawStripSize(tif, i)), '\0');
        TIFFReadRawStrip(tif, i, strip.data(), strip.size());
        strips.push_back(strip);
    }
    TIFFClose(tif);
    return strips;
}

// Our TIFF's strips are those tiffcp -c zip:2 makes of the same pixels
// (several rows to a strip here, which libtiff deflates whole).
TEST_F(FormatsTest, TiffStripsAreTiffcpsOwn)
{
    if (!HaveTool("tiffcp")) {
        std::printf("skipped: tiffcp is not installed\n");
        return;
    }
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "opaque");
        const QString ours = Path(QStringLiteral("ours.tif"));
        const QString plain = Path(QStringLiteral("plain.tif"));
        const QString theirs = Path(QStringLiteral("theirs.tif"));
        ASSERT_TRUE(Picture(64, 48, alpha).Save(ours));
        // Written out uncompressed first, so the zip step starts from plain pixels. The 2 in zip:2
        // asks for the horizontal predictor, which stores each sample as its difference from the
        // pixel before.
        ASSERT_TRUE(RunTool(QStringLiteral("tiffcp"), {QStringLiteral("-c"), QStringLiteral("none"), ours, plain}));
        ASSERT_TRUE(RunTool(QStringLiteral("tiffcp"), {QStringLiteral("-c"), QStringLiteral("zip:2"), plain, theirs}));
        const std::vector<QByteArray> strips = RawStrips(ours);
        // Shows that the picture really is split, and also that the file could be opened, since a
        // failed read gives no strips.
        EXPECT_GT(strips.size(), 1u);
        // Only the strips are compared; the tags around them may differ between the two writers.
        EXPECT_EQ(strips, RawStrips(theirs));
    }
}

TEST_F(FormatsTest, PaletteAndGreyTiffKeepTheirTable)
{
    // Neither 19 nor 7 pixels fill whole bytes at 1 or 4 bits (19 pixels at 4 bits are 9.5 bytes),
    // so the padding at a row's end is exercised.
    for (const int bpp : {1, 4, 8}) {
        SCOPED_TRACE(bpp);
        const RasterImage source = testimages::Palette(19, 7, bpp, 3);
        const QString path = Path(QStringLiteral("palette.tiff"));
        ASSERT_TRUE(source.Save(path));
        RasterImage back;
        ASSERT_TRUE(back.Load(path));
        // Asked separately because Compare turns both sides into true colour and would accept a
        // palette image that came back as 24-bit.
        EXPECT_TRUE(back.HasColourTable());
        EXPECT_EQ(Compare(source, back).max, 0);
    }
}

// A TIFF written here with libtiff itself, with the layout given.
struct TiffSpec {
    // The defaults describe a single 3 x 2 page of 16-bit RGB; a test changes only what it is
    // about.
    int width = 3, height = 2;
    int spp = 3, bps = 16;
    int photometric = PHOTOMETRIC_RGB;
    int format = SAMPLEFORMAT_UINT;
    // Every page gets the same tags and the same pixels.
    int pages = 1;
    // Gives the value of sample s at (x, y) and must be set before WriteTiff, since calling an
    // empty std::function throws. The value is taken as it is for 8 and 16 bits and divided by 255
    // for 32-bit floats.
    std::function<unsigned(int x, int y, int s)> sample;
};

QByteArray WriteTiff(const QString& path, const TiffSpec& spec)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    for (int page = 0; page < spec.pages; ++page) {
        // The tags are set anew for each page, because TIFFWriteDirectory starts the next page
        // with a blank directory.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.spp);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bps);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, spec.format);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // One row of interleaved samples: 3 pixels of 3 samples at 16 bits are 18 bytes.
        std::vector<uchar> row(size_t(spec.width * spec.spp * spec.bps / 8));
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x)
                for (int s = 0; s < spec.spp; ++s) {
                    const unsigned v = spec.sample(x, y, s);
                    const size_t i = size_t(x * spec.spp + s);
                    if (spec.bps == 16) {
                        // Samples go to libtiff in the machine's own byte order. memcpy is used
                        // because the buffer is a plain byte array.
                        const quint16 w = quint16(v);
                        std::memcpy(row.data() + 2 * i, &w, 2);
                    } else if (spec.bps == 32) {
                        // A sample of 128 becomes about 0.502, so the usual 0 to 255 range maps
                        // onto 0 to 1.
                        const float f = float(v) / 255.0f;
                        std::memcpy(row.data() + 4 * i, &f, 4);
                    } else {
                        row[i] = uchar(v);
                    }
                }
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        // Ends the page; what follows goes into a new one.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ReadFile(path);
}

TEST_F(FormatsTest, SixteenBitTiffRoundsToEightBits)
{
    // 129 / 257 = 0.502 rounds to 1 (a shift would give 0); 32767 to 127,
    // 32768 to 128, 65535 to 255.
    const unsigned values[] = {0, 129, 32767, 32768, 65535, 257 * 200 + 128};
    // The last value is 200 * 257 + 128 = 51528, which is just under 200.5 steps of 257 and so
    // goes down to 200. Together with 129 it pins the rounding from both sides.
    const int expected[] = {0, 1, 127, 128, 255, 200};
    TiffSpec spec;
    spec.width = 6;
    spec.height = 1;
    spec.spp = 3;
    // Only red carries the values, one per column. The lambda refers to the local array, so the
    // spec must not outlive this test.
    spec.sample = [&](int x, int, int s) { return s == 0 ? values[x] : 0u; };
    const QString path = Path(QStringLiteral("deep.tif"));
    WriteTiff(path, spec);
    RasterImage image;
    QString why;
    ASSERT_TRUE(image.Load(path, &why)) << why.toStdString();
    EXPECT_EQ(image.GetBPP(), 24);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(RedOf(image.GetPixel(x, 0)), expected[x]) << x;

    // Grey and alpha at 16 bits, and CMYK at 8.
    spec.spp = 2;
    spec.photometric = PHOTOMETRIC_MINISBLACK;
    // The second sample is at full value throughout, but WriteTiff sets no tag saying what an
    // extra sample means, so the reader cannot know it for alpha.
    spec.sample = [&](int x, int, int s) { return s == 0 ? values[x] : 65535u; };
    WriteTiff(path, spec);
    ASSERT_TRUE(image.Load(path, &why)) << why.toStdString();
    EXPECT_EQ(image.GetBPP(), 8);  // the extra sample is not alpha unless it says so
    // Column 1 holds 129, which has to round to 1 in the grey path just as it did for RGB.
    EXPECT_EQ(RedOf(image.GetPixel(1, 0)), 1);

    spec.spp = 4;
    spec.bps = 8;
    spec.photometric = PHOTOMETRIC_SEPARATED;
    // 51 of magenta ink, 102 of black: red (255-102)*255/255 = 153,
    // green 153 * 204 / 255 = 122, blue 153.
    spec.sample = [](int, int, int s) { return s == 1 ? 51u : s == 3 ? 102u : 0u; };
    // The path and the image are used again; each load has to replace the picture of the one
    // before.
    WriteTiff(path, spec);
    ASSERT_TRUE(image.Load(path, &why)) << why.toStdString();
    EXPECT_EQ(image.GetPixel(0, 0), MakeColour(153, 122, 153));
}

// The row conversions the TIFF and HEIF codecs share, four pixels at a time
// where they can: every width (the tails), each layout, pixel for pixel
// against the samples, and back. Buffers of the row's exact size, so that
// a read or write past it shows under the sanitizers.
TEST_F(FormatsTest, SampleRowsConvertEveryPixel)
{
    // step is the number of samples per pixel and alpha says whether the fourth one counts. With
    // {4, false} the fourth is skipped, and with {5, true} the fifth.
    const struct {
        int step;
        bool alpha;
    } layouts[] = {{3, false}, {4, true}, {4, false}, {5, true}};
    // A fixed seed, so a failure comes back with the same samples on the next run.
    testimages::Lcg rng(7);
    // Widths 1 to 21 give every remainder after groups of four, from no group at all up to five
    // groups and one pixel over.
    for (const auto& l : layouts)
        for (int width = 1; width <= 21; ++width) {
            SCOPED_TRACE(std::to_string(l.step) + (l.alpha ? " alpha, " : ", ") + std::to_string(width));
            std::vector<uchar> samples(size_t(width * l.step));
            for (uchar& s : samples)
                s = uchar(rng.Next());
            std::vector<QRgb> row(static_cast<size_t>(width));
            codecs::SamplesToRow(samples.data(), width, l.step, l.alpha, row.data());
            for (int x = 0; x < width; ++x) {
                const uchar* s = samples.data() + x * l.step;
                // Each pixel is worked out here one at a time, as the plain answer the grouped
                // code has to match. Layouts without alpha must give 255, not the fourth sample.
                ASSERT_EQ(row[size_t(x)], qRgba(s[0], s[1], s[2], l.alpha ? s[3] : 255)) << x;
            }
            // The way back writes three or four samples per pixel, so a layout with a skipped
            // sample cannot be restored and is checked in one direction only.
            if (l.step == 5 || (l.step == 4 && !l.alpha))
                continue;
            std::vector<uchar> back(size_t(width * l.step));
            codecs::RowToSamples(row.data(), width, l.alpha, back.data());
            EXPECT_EQ(back, samples);
        }
}

// 8-bit samples stored one pixel after another are converted straight from
// the strip; stored as separate planes they are unpacked sample by sample.
// The same samples give the same pixels either way, in strips and tiles.
TEST_F(FormatsTest, TiffLayoutsOfTheSameSamplesGiveTheSamePixels)
{
    // Neither side is a multiple of the 16-pixel tiles or the 4-row strips below: the picture
    // takes 3 x 2 tiles and 6 strips, the last strip holding a single row.
    const int w = 37, h = 21;
    // A fixed scramble of position and sample number; the top 8 of 32 bits give a value from 0 to
    // 255. It depends on nothing else, so each layout is written from the same samples, and a
    // swapped row, column or channel is likely to show.
    const auto sample = [](int x, int y, int s) { return (unsigned(x * 7919 + y * 104729 + s * 31337) * 2654435761u) >> 24; };
    const struct {
        const char* name;
        int photometric;
        int spp;
        int extra;  // the first extra sample's kind, or -1 for none
    } cases[] = {
        {"rgb", PHOTOMETRIC_RGB, 3, -1},
        {"rgb and an unknown sample", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNSPECIFIED},
        {"rgba", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA},
        {"rgba and one more", PHOTOMETRIC_RGB, 5, EXTRASAMPLE_UNASSALPHA},
        {"premultiplied rgba", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA},
        {"grey and alpha", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNASSALPHA},
        {"white-is-zero and alpha", PHOTOMETRIC_MINISWHITE, 2, EXTRASAMPLE_UNASSALPHA},
        {"cmyk", PHOTOMETRIC_SEPARATED, 4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In order: interleaved strips, separate planes, interleaved tiles.
        QImage decoded[3];
        for (int layout = 0; layout < 3; ++layout) {
            const bool separate = layout == 1, tiled = layout == 2;
            const QString path = Path(QStringLiteral("layout.tif"));
            TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            if (c.extra >= 0) {
                // The tag needs one entry for each sample beyond the colours: three colours for
                // RGB, one for grey. "rgba and one more" has 5 - 3 = 2 entries, the first alpha
                // and the second left unspecified.
                std::vector<uint16_t> extra(size_t(c.spp - (c.photometric == PHOTOMETRIC_RGB ? 3 : 1)), EXTRASAMPLE_UNSPECIFIED);
                extra[0] = uint16_t(c.extra);
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
            }
            if (tiled) {
                TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
                TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
                std::vector<uchar> tile(size_t(TIFFTileSize(tif)));
                for (int ty = 0; ty < h; ty += 16)
                    for (int tx = 0; tx < w; tx += 16) {
                        // Whole tiles are filled, even past the picture's edge, since libtiff
                        // stores tiles at full size. The third tile of a row covers columns 32 to
                        // 47, of which the picture has only 32 to 36.
                        for (int y = 0; y < 16; ++y)
                            for (int x = 0; x < 16; ++x)
                                for (int s = 0; s < c.spp; ++s)
                                    tile[size_t((y * 16 + x) * c.spp + s)] = uchar(sample(tx + x, ty + y, s));
                        ASSERT_GT(TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0), 0);
                    }
            } else {
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
                // Big enough for an interleaved row; a single plane uses just its first w bytes.
                std::vector<uchar> row(size_t(w * c.spp));
                // With separate planes all rows of one sample are written before the next sample
                // begins, and the plane number goes to libtiff with each row. Interleaved data
                // needs one round, as plane 0.
                for (int plane = 0; plane < (separate ? c.spp : 1); ++plane)
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x)
                            for (int s = 0; s < c.spp; ++s) {
                                if (separate)
                                    row[size_t(x)] = uchar(sample(x, y, plane));
                                else
                                    row[size_t(x * c.spp + s)] = uchar(sample(x, y, s));
                            }
                        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(plane)), 1);
                    }
            }
            // Closing writes the directory and whatever is still buffered, so the file can be
            // loaded only after this.
            TIFFClose(tif);
            RasterImage image;
            QString why;
            ASSERT_TRUE(image.Load(path, &why)) << why.toStdString();
            decoded[layout] = image.ToQImage();
        }
        EXPECT_EQ(decoded[0], decoded[1]) << "contiguous and separate planes differ";
        EXPECT_EQ(decoded[0], decoded[2]) << "strips and tiles differ";
        // Agreement among the three would not notice the same mistake in all of them, so one pixel
        // is also held against its samples. That works only where samples are colours as they
        // stand; premultiplied, grey and CMYK data are converted first.
        if (c.photometric == PHOTOMETRIC_RGB && c.extra != EXTRASAMPLE_ASSOCALPHA) {
            const bool alpha = c.extra == EXTRASAMPLE_UNASSALPHA;
            EXPECT_EQ(decoded[0].pixel(5, 3),
                qRgba(int(sample(5, 3, 0)), int(sample(5, 3, 1)), int(sample(5, 3, 2)), alpha ? int(sample(5, 3, 3)) : 255));
        }
    }
}

TEST_F(FormatsTest, FloatTiffIsRefusedAndPagesAreCounted)
{
    TiffSpec spec;
    spec.bps = 32;
    spec.format = SAMPLEFORMAT_IEEEFP;
    spec.sample = [](int, int, int) { return 128u; };
    const QString path = Path(QStringLiteral("float.tif"));
    WriteTiff(path, spec);
    RasterImage image;
    QString why;
    EXPECT_FALSE(image.Load(path, &why));
    // The exact text is checked, so the refusal is known to come from the sample format and not
    // from some other trouble with the file.
    EXPECT_EQ(why, QStringLiteral("floating-point TIFF samples are not supported"));

    // Changing depth and format back makes the same spec readable, this time with 128 written as a
    // plain byte.
    spec.bps = 8;
    spec.format = SAMPLEFORMAT_UINT;
    spec.pages = 3;
    WriteTiff(path, spec);
    ASSERT_TRUE(image.Load(path, &why)) << why.toStdString();
    EXPECT_EQ(image.Warnings(), QStringList{QStringLiteral("the first of 3 pages was read")});
    // A single-page file over the same path, loaded into the same object: the warning of the
    // earlier load must be gone, not carried along.
    ASSERT_TRUE(testimages::Noise(4, 4).Save(path));
    ASSERT_TRUE(image.Load(path));
    EXPECT_TRUE(image.Warnings().isEmpty());
}

TEST_F(FormatsTest, FilesOfTheLibrariesOwnToolsOpen)
{
    const RasterImage source = Picture(48, 32, false);
    const QString tiff = Path(QStringLiteral("source.tif"));
    const QString png = Path(QStringLiteral("source.png"));
    ASSERT_TRUE(source.Save(tiff));
    ASSERT_TRUE(source.Save(png));
    // The output path is added after args when the tool runs. That suits tiffcp, which takes it
    // last, and the others because their args end in -o.
    const struct {
        const char* tool;
        QStringList args;
        const char* out;
        // 0 where the tool's compression is lossless, otherwise the most levels any channel may be
        // off from the source.
        int maxError;
    } cases[] = {
        {"tiffcp", {"-c", "lzw", tiff}, "lzw.tif", 0},
        {"tiffcp", {"-c", "packbits", "-t", "-w", "16", "-l", "16", tiff}, "tiles.tif", 0},
        {"tiffcp", {"-c", "none", "-p", "separate", tiff}, "planes.tif", 0},
        {"tiffcp", {"-c", "jpeg:95", tiff}, "jpeg.tif", 24},
        {"tiffcp", {"-c", "jpeg:r:95", tiff}, "ycbcr.tif", 24},
        {"cwebp", {"-quiet", "-lossless", png, "-o"}, "cwebp.webp", 0},
        {"cwebp", {"-quiet", "-q", "90", png, "-o"}, "cwebp-lossy.webp", 24},
        {"heif-enc", {"-q", "90", png, "-o"}, "enc.heic", 24},
        {"heif-enc", {"-A", "-q", "90", png, "-o"}, "enc.avif", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        if (!HaveTool(c.tool)) {
            std::printf("skipped: %s is not installed\n", c.tool);
            continue;
        }
        const QString out = Path(QLatin1String(c.out));
        ASSERT_TRUE(RunTool(QLatin1String(c.tool), c.args + QStringList{out}));
        RasterImage image;
        QString why;
        ASSERT_TRUE(image.Load(out, &why)) << why.toStdString();
        EXPECT_LE(Compare(source, image).max, c.maxError);
    }
}

// The fixtures' fields, in a JPEG turned to each format and back to JPEG.
TEST_F(FormatsTest, MetadataKeptThroughEveryFormat)
{
    const QString jpeg = Path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(testimages::Photo(40, 24, 5).Save(jpeg, nullptr, 95));
    // The fixture's blocks are put into the finished JPEG's bytes, so the metadata does not come
    // from our own writer.
    ASSERT_TRUE(WriteFile(jpeg, WithMetadata(ReadFile(jpeg))));
    for (const char* ext : {"tif", "webp", "avif", "heic"}) {
        SCOPED_TRACE(ext);
        // Loaded from the JPEG again for each format, so losses in one format cannot pass into the
        // next.
        RasterImage image;
        ASSERT_TRUE(image.Load(jpeg));
        const QString middle = Path(QStringLiteral("middle.") + QLatin1String(ext));
        QString why;
        ASSERT_TRUE(image.Save(middle, &why)) << why.toStdString();
        RasterImage back;
        ASSERT_TRUE(back.Load(middle, &why)) << why.toStdString();
        // An ASSERT, since the next line follows the pointer.
        ASSERT_NE(back.Metadata(), nullptr);
        EXPECT_EQ(back.Metadata()->icc, Icc());
        const QString again = Path(QStringLiteral("again.jpg"));
        ASSERT_TRUE(back.Save(again, &why)) << why.toStdString();
        // Every format is checked by way of a JPEG, so one reader serves them all. A field must
        // survive both the write to the middle file and the read back from it.
        const Found found = ReadBackFile(again);
        EXPECT_EQ(Mismatch(found.exif, kExif), "");
        EXPECT_EQ(Mismatch(found.xmp, kXmp), "");
        EXPECT_EQ(found.icc, Icc());
        EXPECT_FALSE(found.thumbnail);

        // Strip leaves only the copyright.
        SaveOptions strip;
        strip.stripMetadata = true;
        strip.copyright = QStringLiteral("(c) 2026 Jane Doe");
        // Saved from the same image that was just saved with everything kept, so what is missing
        // afterwards is due to the strip option alone.
        ASSERT_TRUE(image.Save(middle, strip, &why)) << why.toStdString();
        ASSERT_TRUE(back.Load(middle, &why)) << why.toStdString();
        ASSERT_TRUE(back.Save(again, &why)) << why.toStdString();
        const Found stripped = ReadBackFile(again);
        EXPECT_EQ(Mismatch(stripped.exif, {{"Exif.Image.Copyright", "(c) 2026 Jane Doe"}}), "");
        EXPECT_EQ(stripped.exif.count("Exif.Image.Make"), 0u);
        EXPECT_TRUE(stripped.icc.isEmpty());
    }
}

// An EXIF orientation of 6 (a quarter turn), written here past the save's
// own rule: TIFF and WebP open turned, as a JPEG does; HEIC and AVIF leave
// it to their boxes and ignore it.
TEST_F(FormatsTest, OrientationRules)
{
    // Width and height differ, so a quarter turn shows in the size alone: 24 x 16 becomes 16 x 24.
    const RasterImage stored = Picture(24, 16, false);
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.Make"] = "Imprimo Optics";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    auto blocks = std::make_shared<ImageMetadata>();
    // The bytes are copied out of Exiv2's blob, so the block does not depend on it.
    blocks->exif = QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    for (const auto& [ext, turned] : {std::pair{"tif", true}, {"webp", true}, {"heic", false}, {"avif", false}}) {
        SCOPED_TRACE(ext);
        // Straight through the encoders: a save itself always writes 1.
        const QString path = Path(QStringLiteral("turned.") + QLatin1String(ext));
        // A std::string, so that the comparisons below look at the letters; comparing the char
        // pointers would not.
        const std::string e = ext;
        QByteArray bytes;
        QString why;
        const QImage pixels = stored.ToQImage();
        // The encoders take the block as given, which is the only way in this test to get an
        // orientation of 6 into a file.
        ASSERT_TRUE(e == "tif" ? codecs::EncodeTiff(pixels, *blocks, &bytes, &why)
                : e == "webp"  ? codecs::EncodeWebp(pixels, 90, true, *blocks, &bytes, &why)
                               : codecs::EncodeHeif(pixels, e == "avif", 90, *blocks, &bytes, &why))
            << why.toStdString();
        ASSERT_TRUE(WriteFile(path, bytes));
        RasterImage back;
        ASSERT_TRUE(back.Load(path, &why)) << why.toStdString();
        EXPECT_EQ(back.GetWidth(), turned ? 16 : 24);
        EXPECT_EQ(back.GetHeight(), turned ? 24 : 16);
        // The corner is compared only for TIFF, which stores the pixels exactly here; the other
        // formats are checked by size.
        if (turned && std::string(ext) == "tif") {
            // A quarter turn clockwise: the stored bottom-left comes to the top-left.
            EXPECT_EQ(back.GetPixel(0, 0), stored.GetPixel(0, 15));
        }
        // Saved on, the orientation reads 1: the copy is never turned twice.
        const QString jpeg = Path(QStringLiteral("turned.jpg"));
        ASSERT_TRUE(back.Save(jpeg, &why)) << why.toStdString();
        EXPECT_EQ(Mismatch(ReadBackFile(jpeg).exif, {{"Exif.Image.Orientation", "1"}, {"Exif.Image.Make", "Imprimo Optics"}}),
            "");
        RasterImage again;
        ASSERT_TRUE(again.Load(jpeg));
        // Had the JPEG still said 6, this load would turn it once more, and a width of 16 would
        // come back as 24.
        EXPECT_EQ(again.GetWidth(), back.GetWidth());
    }
}

TEST_F(FormatsTest, DamagedAndOversizedFilesAreRefused)
{
    const RasterImage source = Picture(32, 32, true);
    // The loop leaves sound.heic behind, which the oversized HEIC further down is made from, so it
    // has to run first and include that format.
    for (const char* ext : {"tif", "webp", "avif", "heic"}) {
        SCOPED_TRACE(ext);
        const QString path = Path(QStringLiteral("sound.") + QLatin1String(ext));
        ASSERT_TRUE(source.Save(path));
        const QByteArray sound = ReadFile(path);
        // 16 bytes hold little more than the file's signature, while half the file has a good
        // start and then stops. Each must be caught, at whatever stage the decoder notices.
        for (const qsizetype keep : {qsizetype(16), sound.size() / 2}) {
            RasterImage image;
            QString why;
            EXPECT_FALSE(image.LoadData(sound.left(keep), &why)) << keep;
            EXPECT_FALSE(why.isEmpty());
            // The text goes into one-line messages, so a library's multi-line error must not come
            // through unchanged.
            EXPECT_FALSE(why.contains(QLatin1Char('\n'))) << why.toStdString();
            EXPECT_TRUE(image.IsNull());
        }
    }

    // Headers that declare more pixels than the limit allows, refused before
    // any allocation.
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(Path(QStringLiteral("huge.tif"))).constData(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 70000);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 70000);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // One row per strip lets the file be closed after a single row. It declares 4,900,000,000
        // pixels yet stays small on disk.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<uchar> row(70000 * 3, 0);
        TIFFWriteScanline(tif, row.data(), 0, 0);
        TIFFClose(tif);
    }
    // A lossless WebP header of 16384 x 16384, and a HEIC whose ispe says
    // 60000 x 60000.
    QByteArray webp("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\xff\xff\xff\x0f", 26);
    // A little data after the header, which the decoder should never get to: the size in the
    // header is enough for the refusal.
    webp.append(QByteArray(8, '\0'));
    QByteArray heic = ReadFile(Path(QStringLiteral("sound.heic")));
    const qsizetype ispe = heic.indexOf("ispe");
    // indexOf gives -1 when the box is not found, and the writes below would then land in the
    // wrong place.
    ASSERT_GT(ispe, 0);
    for (int i = 0; i < 2; ++i) {
        const char big[4] = {0, 0, char(0xEA), 0x60};
        // From the box name, 8 bytes skip the four letters and the four of version and flags. The
        // width follows and then the height, each 32 bits with the high byte first; 0xEA60 is
        // 60000.
        std::memcpy(heic.data() + ispe + 8 + 4 * i, big, 4);
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } huge[] = {{"tiff", ReadFile(Path(QStringLiteral("huge.tif")))}, {"webp", webp}, {"heic", heic}};
    for (const auto& h : huge) {
        SCOPED_TRACE(h.name);
        RasterImage image;
        QString why;
        EXPECT_FALSE(image.LoadData(h.bytes, &why));
        // The wording shows that the size limit refused the file. Damaged data would be refused as
        // well, but with another message.
        EXPECT_TRUE(why.startsWith(QLatin1String("image too large"))) << why.toStdString();
    }

    // Few pixels of 24,576 samples each, 65,000 to a row: one row of samples
    // would take gigabytes. Refused before any row is read.
    QByteArray samples("II*\0\x08\0\0\0", 8);
    samples += QByteArray("\x09\0", 2);  // entries
    // Where the pixel data starts: 8 bytes of header, 2 for the entry count, 9 entries of 12 bytes
    // and 4 for the next directory's offset, 122 in all. Adding an entry changes both the 9 here
    // and the count above.
    const quint32 data = 8 + 2 + 9 * 12 + 4;
    // Tag, field type and value, in rising tag order as TIFF requires. The picture has only
    // 130,000 pixels, so a limit on pixels does not stop it, yet a row takes 65000 * 24576 =
    // 1,597,440,000 samples while the strip declares 16 bytes.
    for (const auto& [tag, type, value] : std::initializer_list<std::tuple<int, int, quint32>>{{256, 4, 65000},
             {257, 4, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2}, {273, 4, data}, {277, 3, 24576}, {278, 4, 2},
             {279, 4, 16}})
        samples += hostile::TiffEntry(tag, type, 1, value);
    // A zero offset says that no further directory follows; the 16 bytes of strip data come right
    // after it, at the offset worked out above.
    samples += QByteArray(4, '\0') + QByteArray(16, 'p');
    RasterImage image;
    QString why;
    EXPECT_FALSE(image.LoadData(samples, &why));
    // The exact message proves that the sample count was the reason. A complaint about the short
    // strip would mean the reader had already gone on to the rows.
    EXPECT_EQ(why, QStringLiteral("TIFF pixels of 24576 samples are not supported"));
}

}  // namespace
