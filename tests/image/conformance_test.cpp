// The public suites, file by file from their folders. Every valid file
// decodes to exactly what its reference shows: BMP Suite's renderings in
// reference/, and for PngSuite libpng's own decoding made here. Files the
// table refuses are refused by imprimo-cli convert with exit 2 and the
// file's name; every questionable and bad BMP has a row saying why.
#include "cli_runner.h"
#include "rasterimage.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using namespace imprimo;

namespace {

// IMPRIMO_CONFORMANCE, else shared/conformance beside the checkout.
QDir Suites()
{
    // The variable wins without a check that its folder exists; a wrong path shows up later as an
    // empty file list, which makes the tests skip.
    const QByteArray env = qgetenv("IMPRIMO_CONFORMANCE");
    if (!env.isEmpty())
        return QDir(QString::fromLocal8Bit(env));
    // The first candidate that is a directory is taken, so a folder beside the checkout comes
    // before the fixed path.
    for (const char* at : {IMPRIMO_SOURCE_DIR "/../shared/conformance", "/work/shared/conformance"})
        if (QFileInfo(QString::fromLatin1(at)).isDir())
            return QDir(QString::fromLatin1(at));
    return QDir(QStringLiteral("/nonexistent"));
}

// A decoded picture as non-premultiplied 0xAARRGGBB.
struct Picture {
    // Rows follow each other without padding, so pixel (x, y) is pixels[y * width + x] and the
    // vector holds width * height entries.
    int width = 0;
    int height = 0;
    std::vector<QRgb> pixels;
};

// Everything a libpng read allocates lives here, in the caller's frame. A longjmp out of libpng
// runs no destructors on its way, so buffers kept as locals of RunLibpng could leak; these are
// freed when the caller's LibpngRead goes out of scope.
struct LibpngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Filled by setjmp in RunLibpng and used by the error callback. It is good only while
    // RunLibpng is still running, so libpng calls that can fail belong in there.
    std::jmp_buf jump;
    // Borrowed, not owned: the bytes have to outlive the read. pos counts how many of them the
    // read callback has handed out.
    const QByteArray* data = nullptr;
    qsizetype pos = 0;
    std::vector<png_byte> bytes;
    // Pointers into bytes, one per image row. Resizing bytes after these are filled would leave
    // them dangling.
    std::vector<png_bytep> rows;
    // The info struct is passed on only if it was created. An early return from RunLibpng needs no
    // cleanup of its own because of this.
    ~LibpngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng's decoding as RGBA, 8 or 16 bits per channel; no gamma applied.
bool RunLibpng(LibpngRead& r, int* depth)
{
    // libpng does not allow its error callback to return, hence the jump. The reader itself is the
    // error pointer, which is how the callback finds the jump buffer. The empty second callback
    // keeps libpng's warnings off the test's output.
    r.png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &r, [](png_structp png, png_const_charp) {
            std::longjmp(static_cast<LibpngRead*>(png_get_error_ptr(png))->jump, 1);
        },
        [](png_structp, png_const_charp) {});
    r.info = png_create_info_struct(r.png);
    // The first pass returns 0 and goes on; an error in a later libpng call comes back here with 1
    // and ends in false. Nothing set after this line is read on that path.
    if (setjmp(r.jump))
        return false;
    png_set_read_fn(r.png, &r, [](png_structp png, png_bytep out, size_t n) {
        auto* self = static_cast<LibpngRead*>(png_get_io_ptr(png));
        // Data that ends early becomes a libpng error instead of a read past the array. png_error
        // does not return, so the copy below runs only when n bytes are left.
        if (qsizetype(n) > self->data->size() - self->pos)
            png_error(png, "short");
        std::memcpy(out, self->data->constData() + self->pos, n);
        self->pos += qsizetype(n);
    });
    png_read_info(r.png, r.info);
    // These requests bring every colour type to four channels. Expanding turns palettes into RGB,
    // small grey depths into 8 bits and a tRNS chunk into alpha; grey then becomes RGB; the filler
    // adds opaque alpha only where the row has none. 0xFFFF is opaque at either depth.
    png_set_expand(r.png);
    png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xFFFF, PNG_FILLER_AFTER);
    // Asked for before the update below, so that png_read_image puts the passes of an interlaced
    // file together into whole rows.
    png_set_interlace_handling(r.png);
    // From here on the info struct describes the converted rows, not the file's own. The depth and
    // row size read next depend on that: a row of 32 pixels is 128 bytes at 8 bits and 256 at 16.
    png_read_update_info(r.png, r.info);
    *depth = png_get_bit_depth(r.png, r.info);
    const size_t stride = png_get_rowbytes(r.png, r.info);
    const png_uint_32 h = png_get_image_height(r.png, r.info);
    r.bytes.resize(stride * h);
    // bytes already has its final size here, so the row pointers stay good through the read.
    for (png_uint_32 y = 0; y < h; ++y)
        r.rows.push_back(r.bytes.data() + stride * y);
    png_read_image(r.png, r.rows.data());
    return true;
}

// 16-bit channels become 8 as the raster image rounds them (Qt's 16 to
// 8-bit conversion, which files decoded before libpng was used directly
// went through).
bool DecodeWithLibpng(const QByteArray& data, Picture* out)
{
    LibpngRead r;
    r.data = &data;
    int depth = 0;
    if (!RunLibpng(r, &depth))
        return false;
    // The size is still read from the libpng structs, which live until r is destroyed at the end
    // of this function.
    out->width = int(png_get_image_width(r.png, r.info));
    out->height = int(png_get_image_height(r.png, r.info));
    out->pixels.resize(size_t(out->width) * size_t(out->height));
    const png_byte* p = r.bytes.data();
    for (QRgb& px : out->pixels) {
        int c[4];
        // The samples come as red, green, blue, alpha. p moves two bytes per sample at 16 bits and
        // one at 8, and since the rows have no padding a single pointer walks the whole picture.
        for (int& v : c) {
            if (depth == 16) {
                // PNG stores 16-bit samples with the high byte first, and no byte swap was asked
                // of libpng.
                const int wide = (p[0] << 8) | p[1];
                v = (wide - (wide >> 8) + 0x80) >> 8;
                p += 2;
            } else {
                v = *p++;
            }
        }
        px = qRgba(c[0], c[1], c[2], c[3]);
    }
    return true;
}

// Pixels whose colour or alpha differ; where the reference is fully
// transparent only alpha counts (such a pixel has no colour to show).
int Differences(const RasterImage& image, const Picture& reference, int* worst)
{
    *worst = 0;
    // -1 is no possible count, so a size mismatch fails a comparison with 0. worst stays 0 then,
    // which tells this case apart in the failure message. The loops below also rely on equal sizes
    // for their indexing.
    if (image.GetWidth() != reference.width || image.GetHeight() != reference.height)
        return -1;
    const QImage& q = image.ToQImage();
    int count = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const QRgb want = reference.pixels[size_t(y) * size_t(reference.width) + size_t(x)];
            // pixel() looks palette indexes up in the colour table, so images kept at 1, 4 or 8
            // bits compare like the others.
            const QRgb got = q.pixel(x, y);
            int d = std::abs(qAlpha(got) - qAlpha(want));
            // A reference of 0x00FFFFFF and a decoded 0x00000000 count as equal, while 0x01FFFFFF
            // and 0x01000000 differ by 255.
            if (qAlpha(want) != 0)
                d = std::max({d, std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                    std::abs(qBlue(got) - qBlue(want))});
            // Adds one per differing pixel, however many of its channels differ; worst keeps the
            // largest single channel difference.
            count += d != 0;
            *worst = std::max(*worst, d);
        }
    return count;
}

// Refused through the command line as a user meets it: exit 2, a message
// naming the file, no output file.
void ExpectCliRefuses(const QString& path)
{
    // A new folder for each call, so an output file found below can only come from this run.
    QTemporaryDir out;
    const QString target = QDir(out.path()).filePath(QStringLiteral("out.png"));
    const CliResult r = RunCli({QStringLiteral("convert"), path, target});
    // Checked apart from the exit code, so that a crash is never taken for a refusal.
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    // Only the file name is looked for, so the message may give the path in any form that ends in
    // it.
    EXPECT_TRUE(r.err.contains(QFileInfo(path).fileName().toUtf8())) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(target));
}

enum class Verdict { Decodes, Refused };

// One expectation for one file. Refused rows have no reference; a row that decodes may lack one
// too, and then only a quiet, successful load is checked.
struct Row {
    const char* file;  // folder/name
    Verdict verdict;
    // "pal8" stands for reference/pal8.png under the suite's folder. Several files share one
    // rendering, since they hold the same picture stored differently.
    const char* reference;  // reference/NAME.png that it must equal, or null
    // Printed next to the verdict on every run, so the test's output doubles as a list of what is
    // supported.
    const char* why;
};

// Every questionable and bad file of BMP Suite 2.8.
constexpr Verdict kOk = Verdict::Decodes;
constexpr Verdict kNo = Verdict::Refused;
// The first column is the lookup key and has to match folder and file name exactly. A file added
// to q/ or b/ needs a row here or the test fails.
const Row kBmpTable[] = {
    {"q/pal1huffmsb.bmp", kNo, nullptr, "OS/2 Huffman (fax) compression is not supported"},
    {"q/pal1p1.bmp", kOk, "pal1p1", "1-bit with a one-colour table; index 1 reads as the first colour"},
    {"q/pal2.bmp", kOk, "pal2", "2-bit palette, kept as 4-bit with the same table"},
    {"q/pal2color.bmp", kOk, "pal2color", "2-bit palette, kept as 4-bit with the same table"},
    {"q/pal4rlecut.bmp", kOk, "pal4rlecut-0", "RLE4 ending early with its end marker; the rest is colour 0"},
    {"q/pal4rletrns.bmp", kOk, "pal4rletrns-0", "RLE4 with moves that skip pixels; skipped pixels are colour 0"},
    {"q/pal8offs.bmp", kOk, "pal8", "a gap between table and pixels; the pixel offset is followed"},
    {"q/pal8os2-hs.bmp", kOk, "pal8", "OS/2 1.x with a wrong file size field, which is redundant"},
    {"q/pal8os2-sz.bmp", kOk, "pal8", "OS/2 1.x with a wrong file size field, which is redundant"},
    {"q/pal8os2sp.bmp", kOk, "pal8", "OS/2 1.x with a table shorter than 256 colours"},
    {"q/pal8os2v2-16.bmp", kOk, "pal8", "OS/2 2.x with the 16-byte header; missing fields are 0"},
    {"q/pal8os2v2-40sz.bmp", kOk, "pal8", "OS/2 2.x, 40-byte header, wrong file size field"},
    {"q/pal8os2v2-sz.bmp", kOk, "pal8", "OS/2 2.x, 64-byte header, wrong file size field"},
    {"q/pal8os2v2.bmp", kOk, "pal8", "OS/2 2.x with the 64-byte header"},
    {"q/pal8oversizepal.bmp", kOk, "pal8", "a 300-colour table; the 256 an 8-bit index reaches are kept"},
    {"q/pal8rlecut.bmp", kOk, "pal8rlecut-0", "RLE8 ending early with its end marker; the rest is colour 0"},
    {"q/pal8rletrns.bmp", kOk, "pal8rletrns-0", "RLE8 with moves that skip pixels; skipped pixels are colour 0"},
    {"q/rgb16-231.bmp", kOk, "rgb16-231", "16-bit masks 2-3-1, each channel scaled to 8 bits (kept as 24-bit)"},
    {"q/rgb16-3103.bmp", kOk, "rgb16-3103", "16-bit masks 3-10-3, each channel scaled to 8 bits (kept as 24-bit)"},
    // Its rendering in reference/ takes the bit for alpha; BI_RGB has none.
    {"q/rgb16faketrns.bmp", kOk, "rgb16", "5-5-5 BI_RGB with the unused top bit set; the bit is ignored"},
    {"q/rgb24jpeg.bmp", kNo, nullptr, "an embedded JPEG is not supported"},
    {"q/rgb24largepal.bmp", kOk, "rgb24", "24-bit with a needless 300-colour table, ignored"},
    {"q/rgb24lprof.bmp", kOk, "rgb24", "a linked colour profile, ignored as PNG gamma is"},
    {"q/rgb24png.bmp", kNo, nullptr, "an embedded PNG is not supported"},
    {"q/rgb24prof.bmp", kOk, "rgb24", "an embedded colour profile, ignored as PNG gamma is"},
    {"q/rgb24prof2.bmp", kOk, nullptr, "an embedded profile swapping red and green, ignored as PNG gamma is"},
    {"q/rgb24rle24.bmp", kNo, nullptr, "OS/2 RLE24 compression is not supported"},
    {"q/rgb32-111110.bmp", kOk, nullptr, "32-bit masks 11-11-10, each channel scaled to 8 bits"},
    {"q/rgb32-7187.bmp", kOk, "rgb32-7187", "32-bit masks 7-18-7, applied as written"},
    {"q/rgb32-xbgr.bmp", kOk, "rgb24", "32-bit masks with the padding byte first"},
    {"q/rgb32fakealpha.bmp", kOk, "rgb24", "32-bit BI_RGB: the fourth byte is padding, not alpha"},
    {"q/rgb32h52.bmp", kOk, "rgb24", "52-byte header holding the masks"},
    {"q/rgba16-1924.bmp", kOk, "rgba16-1924", "16-bit masks with 1-bit red and 4-bit alpha, as 32-bit with alpha"},
    {"q/rgba16-4444.bmp", kOk, "rgba16-4444", "16-bit 4-4-4-4 with alpha, as 32-bit with alpha"},
    {"q/rgba16-5551.bmp", kOk, "rgba16-5551", "16-bit 5-5-5-1 with alpha, as 32-bit with alpha"},
    {"q/rgba32-1.bmp", kOk, "rgba32", "32-bit with an alpha mask"},
    {"q/rgba32-1010102.bmp", kOk, "rgba32-1010102", "10-bit channels and 2-bit alpha, each scaled to 8 bits"},
    {"q/rgba32-2.bmp", kOk, "rgba32", "32-bit with alpha in an unusual byte"},
    {"q/rgba32-61754.bmp", kOk, "rgba32-61754", "masks 6-17-5-4, each channel scaled to 8 bits"},
    {"q/rgba32-81284.bmp", kOk, "rgba32-81284", "masks 8-12-8-4, each channel scaled to 8 bits"},
    {"q/rgba32abf.bmp", kOk, "rgba32", "BI_ALPHABITFIELDS with four masks after a 40-byte header"},
    {"q/rgba32h56.bmp", kOk, "rgba32", "56-byte header holding four masks"},
    {"q/rgba64.bmp", kNo, nullptr, "64-bit BMPs are not supported"},
    {"b/badbitcount.bmp", kNo, nullptr, "a bit count of 30000"},
    {"b/badbitssize.bmp", kOk, "pal1", "only the redundant image size field is wrong"},
    {"b/baddens1.bmp", kOk, "pal1", "only the redundant density fields are wrong"},
    {"b/baddens2.bmp", kOk, "pal1", "only the redundant density fields are wrong"},
    {"b/badfilesize.bmp", kOk, "pal1", "only the redundant file size field is wrong"},
    {"b/badheadersize.bmp", kNo, nullptr, "a header size (66) the format does not define"},
    {"b/badpalettesize.bmp", kOk, "pal8", "a colours-used count past 256; the table is capped"},
    {"b/badplanes.bmp", kOk, "pal1", "only the planes field, always 1 and redundant, is wrong"},
    {"b/badrle.bmp", kNo, nullptr, "RLE8 runs past the end of a row"},
    {"b/badrle4.bmp", kNo, nullptr, "RLE4 runs past the end of a row"},
    {"b/badrle4bis.bmp", kNo, nullptr, "RLE4 runs past the image"},
    {"b/badrle4ter.bmp", kNo, nullptr, "RLE4 runs past the image"},
    {"b/badrlebis.bmp", kNo, nullptr, "RLE8 runs past the image"},
    {"b/badrleter.bmp", kNo, nullptr, "RLE8 runs past the image"},
    {"b/badwidth.bmp", kNo, nullptr, "a negative width"},
    {"b/pal8badindex.bmp", kOk, nullptr, "indexes past the table read as its first colour"},
    {"b/reallybig.bmp", kNo, nullptr, "3000000 x 2000000 pixels, past the size limit"},
    {"b/rgb16-880.bmp", kOk, "rgb16-880", "a zero blue mask: blue is 0 (kept as 24-bit)"},
    {"b/rletopdown.bmp", kNo, nullptr, "RLE with a negative (top-down) height, which the format forbids"},
    {"b/shortfile.bmp", kNo, nullptr, "the pixels end early"},
};

// Good files drawn like another file's reference rendering.
const std::map<QString, QString> kGoodAliases = {
    {"pal4rle", "pal4"}, {"pal8-0", "pal8"}, {"pal8os2", "pal8"}, {"pal8rle", "pal8"}, {"pal8topdown", "pal8"},
    {"pal8v4", "pal8"}, {"pal8v5", "pal8"}, {"rgb16bfdef", "rgb16"}, {"rgb16-565pal", "rgb16-565"},
    {"rgb24pal", "rgb24"}, {"rgb32", "rgb24"}, {"rgb32bf", "rgb24"}, {"rgb32bfdef", "rgb24"},
};

// References go through libpng directly and not through RasterImage, so a mistake in the decoder
// under test cannot appear on both sides and cancel out.
bool LoadPicture(const QString& path, Picture* out)
{
    return DecodeWithLibpng(ReadAll(path), out);
}

}  // namespace

// Valid files equal libpng's own decoding; corrupt ones (names starting
// with x) are refused without a word on stderr, and by the CLI.
TEST(ConformanceTest, PngSuite)
{
    const QDir dir(Suites().filePath(QStringLiteral("pngsuite")));
    const QStringList files = dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    // Without the suite the test counts as skipped, not failed, so a checkout alone still passes.
    if (files.isEmpty())
        GTEST_SKIP() << "PngSuite not found (set IMPRIMO_CONFORMANCE)";
    int corrupt = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name);
        // A new image for each file, so a failed load cannot be hidden by the picture before it.
        RasterImage image;
        QString error;
        bool ok = false;
        // ok and error are filled from inside the capture. Anything a library prints during the
        // load ends up in printed and fails the check below, for valid and corrupt files alike.
        const std::string printed = CaptureStderr([&] { ok = image.Load(path, &error); });
        EXPECT_EQ(printed, "");
        if (name.startsWith(QLatin1Char('x'))) {
            ++corrupt;
            EXPECT_FALSE(ok);
            EXPECT_FALSE(error.isEmpty());
            // The library's refusal is checked above; this runs the same file through the command
            // line, where the exit code and message are made.
            ExpectCliRefuses(path);
            continue;
        }
        // An ASSERT leaves the whole test, so the files after this one are not tried; a mere pixel
        // difference below lets the loop go on.
        ASSERT_TRUE(ok) << error.toStdString();
        Picture reference;
        ASSERT_TRUE(LoadPicture(path, &reference));
        int worst = 0;
        EXPECT_EQ(Differences(image, reference, &worst), 0) << "by up to " << worst << " levels";
    }
    // Guards the refusal checks against a folder that has lost its x files: at least 11 must have
    // been seen.
    EXPECT_GT(corrupt, 10);
}

// Every good file decodes to its reference rendering where one exists.
TEST(ConformanceTest, BmpSuiteGoodFiles)
{
    const QDir dir(Suites().filePath(QStringLiteral("bmpsuite")));
    const QStringList good = QDir(dir.filePath(QStringLiteral("g"))).entryList({QStringLiteral("*.bmp")}, QDir::Files);
    if (good.isEmpty())
        GTEST_SKIP() << "BMP Suite not found (set IMPRIMO_CONFORMANCE)";
    int compared = 0;
    for (const QString& name : good) {
        SCOPED_TRACE(name.toStdString());
        RasterImage image;
        QString error;
        ASSERT_TRUE(image.Load(dir.filePath(QStringLiteral("g/") + name), &error)) << error.toStdString();
        // Drops only the last suffix, so pal8-0.bmp gives pal8-0, the form the alias table uses.
        const QString base = QFileInfo(name).completeBaseName();
        const auto alias = kGoodAliases.find(base);
        // pal8rle has an alias and is compared with reference/pal8.png; a name without one, such
        // as pal1, looks for reference/pal1.png.
        const QString reference = dir.filePath(
            QStringLiteral("reference/%1.png").arg(alias == kGoodAliases.end() ? base : alias->second));
        // A good file without a rendering has still passed the load above; it just does not count
        // as compared.
        if (!QFile::exists(reference))
            continue;
        Picture picture;
        ASSERT_TRUE(LoadPicture(reference, &picture));
        int worst = 0;
        EXPECT_EQ(Differences(image, picture, &worst), 0) << "by up to " << worst << " levels";
        ++compared;
    }
    // If the reference folder were missing, every file would take the continue above and the test
    // would prove little. At least 21 real comparisons are required.
    EXPECT_GT(compared, 20);
}

// The questionable and bad files hold their row of the table, and the
// table covers every one of them.
TEST(ConformanceTest, BmpSuiteQuestionableAndBadFiles)
{
    const QDir dir(Suites().filePath(QStringLiteral("bmpsuite")));
    QStringList files;
    for (const char* folder : {"q", "b"})
        for (const QString& name : QDir(dir.filePath(QLatin1String(folder))).entryList({QStringLiteral("*.bmp")}, QDir::Files))
            files.append(QLatin1String(folder) + QLatin1Char('/') + name);
    if (files.isEmpty())
        GTEST_SKIP() << "BMP Suite not found (set IMPRIMO_CONFORMANCE)";
    // Holds pointers into the constant table, which lives as long as the program.
    std::map<QString, const Row*> table;
    for (const Row& row : kBmpTable)
        table[QString::fromLatin1(row.file)] = &row;
    // The loop walks the files on disk, not the rows. A file without a row fails, while a row
    // whose file is absent goes unnoticed.
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const auto found = table.find(file);
        if (found == table.end()) {
            // Does not stop the test, so one run names every file that lacks a row.
            ADD_FAILURE() << "not in the table";
            continue;
        }
        const Row& row = *found->second;
        const QString path = dir.filePath(file);
        std::printf("%-24s %s: %s\n", row.file, row.verdict == kOk ? "supported" : "refused", row.why);
        // Flushed before decoding starts, so the last line printed names the file at hand even if
        // the decoder crashes.
        std::fflush(stdout);
        RasterImage image;
        QString error;
        bool ok = false;
        const std::string printed = CaptureStderr([&] { ok = image.Load(path, &error); });
        EXPECT_EQ(printed, "");
        if (row.verdict == kNo) {
            EXPECT_FALSE(ok);
            // The image was empty before the load, and a refusal must leave it so, with no partly
            // decoded picture.
            EXPECT_TRUE(image.IsNull());
            ExpectCliRefuses(path);
            continue;
        }
        ASSERT_TRUE(ok) << error.toStdString();
        // Such rows have no rendering that fits the chosen behaviour, so decoding without a word
        // on stderr is all that is asked.
        if (!row.reference)
            continue;
        Picture picture;
        ASSERT_TRUE(LoadPicture(dir.filePath(QStringLiteral("reference/%1.png").arg(QLatin1String(row.reference))), &picture));
        int worst = 0;
        EXPECT_EQ(Differences(image, picture, &worst), 0) << "by up to " << worst << " levels";
    }
}
