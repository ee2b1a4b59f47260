// Writes a small seed corpus for load_fuzz into the folder given: sound
// files of every format and layout the decoders take, and the hostile
// kinds the tests refuse, so that mutations start on every path.
#include "catalog.h"
#include "hostilefiles.h"
#include "rasterimage.h"
#include "testimages.h"

#include <QDir>
#include <QFile>

#include <gif_lib.h>

#include <cstdio>

namespace {

// An interlaced GIF with a local colour table and a transparent entry: the
// paths our own encoder never writes.
void InterlacedGif(const QString& path)
{
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    int err = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &err);
    if (!gif) {
        GifFreeMapObject(map);
        return;
    }
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 9, 5, 2, 0, nullptr);
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, 2};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 1, 1, 7, 4, true, map);
    for (int row = 0; row < 4; ++row) {
        GifPixelType line[7];
        for (int x = 0; x < 7; ++x)
            line[x] = static_cast<GifPixelType>((row + x) % 4);
        EGifPutLine(gif, line, 7);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fputs("usage: fuzz_seeds DIR [PRESET-DIR CATALOG-DIR]\n", stderr);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    int n = 0;
    auto name = [&](const char* ext) { return dir.filePath(QStringLiteral("seed%1.%2").arg(n++).arg(QLatin1String(ext))); };
    auto save = [&](const imprimo::RasterImage& image, const char* ext) { image.Save(name(ext)); };
    auto write = [&](const QByteArray& bytes, const char* ext) {
        QFile f(name(ext));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    };
    for (const char* ext : {"bmp", "png", "gif", "jpg"}) {
        for (int bpp : {1, 4, 8})
            save(testimages::Palette(9, 5, bpp, 3), ext);
        save(testimages::Noise(9, 5, 4), ext);
        save(testimages::Noise(9, 5, 5, true), ext);
    }
    save(imprimo::RasterImage::FromQImage(testimages::Noise(9, 5, 6).ToQImage(), 16), "bmp");
    // TIFF (palette, RGB, RGBA), WebP lossy and lossless, HEIC and AVIF,
    // with and without alpha and with metadata blocks to parse.
    for (int bpp : {1, 8})
        save(testimages::Palette(9, 5, bpp, 7), "tif");
    imprimo::SaveOptions lossless;
    lossless.webpLossless = true;
    imprimo::SaveOptions tagged;
    tagged.copyright = QStringLiteral("(c) fuzz");
    for (const char* ext : {"tif", "webp", "avif", "heic"}) {
        testimages::Noise(16, 8, 8).Save(name(ext), tagged);
        testimages::Noise(16, 8, 9, true).Save(name(ext));
    }
    testimages::Noise(16, 8, 10, true).Save(name("webp"), lossless);
    // Formats only Qt writes: RLE-free 4-bit and OS/2 headers come from the
    // fuzzer's mutations of the BMP seeds.
    QImage grey(9, 5, QImage::Format_Grayscale8);
    grey.fill(77);
    grey.save(dir.filePath(QStringLiteral("grey.png")));

    // JPEG as other encoders write it: progressive, grey, Adobe CMYK,
    // restart intervals, no subsampling.
    using hostile::JpegOptions;
    for (const JpegOptions& options : {JpegOptions{JCS_RGB, true, 0, true}, JpegOptions{JCS_GRAYSCALE, false, 0, true},
             JpegOptions{JCS_CMYK, false, 0, false}, JpegOptions{JCS_RGB, false, 1, true},
             JpegOptions{JCS_GRAYSCALE, true, 0, false}})
        write(hostile::LibjpegFile(19, 11, options), "jpg");
    write(hostile::JpegManyScans(16, 16, 40), "jpg");
    write(hostile::JpegWithoutScanData(hostile::JpegSpec{32, 32, 3, true}), "jpg");
    InterlacedGif(name("gif"));
    // The bombs of the newer formats, each under 1 MiB.
    write(hostile::AnimatedWebp(16384, 10922, 16), "webp");
    write(hostile::LosslessWebp(16384, 10922), "webp");
    write(hostile::DeflateBombTiff(16384, 10000), "tif");
    write(hostile::HeifExifBomb(2000, 32, 256 * 1024), "heic");
    {
        QFile heic(dir.filePath(QStringLiteral("seed-small.heic")));
        testimages::Noise(16, 8, 11).Save(heic.fileName());
        if (heic.open(QIODevice::ReadOnly))
            write(hostile::WithDeclaredSize(heic.readAll(), 10240, 10240), "heic");
    }
    if (argc == 2)
        return 0;

    // Presets: every option kind once, a comment, a bad value.
    const QDir presets(QString::fromLocal8Bit(argv[2]));
    const auto text = [](const QDir& into, const char* file, const QByteArray& bytes) {
        QFile f(into.filePath(QString::fromLatin1(file)));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    };
    text(presets, "web.preset",
        "# web\n--resize 2048\n--text Studio\n--font DejaVu Sans\n--text-size 5%\n--color #FFFFFF\n"
        "--position Bottom Right\n--intensity 40\n--tile\n--format jpg\n--quality 90\n--strip\n");
    text(presets, "logo.preset", "--logo ../logo.png\n--scale 10%\n--watermark mark.bmp\n--key-file -\n--jobs 2\n");
    text(presets, "bad.preset", "--quality 900\n--recursive\n");
    // A catalog of two originals.
    const QDir catalogs(QString::fromLocal8Bit(argv[3]));
    const QString original = catalogs.filePath(QStringLiteral("original.png"));
    testimages::Noise(64, 48, 12).Save(original);
    testimages::Noise(48, 64, 13).Save(catalogs.filePath(QStringLiteral("other.png")));
    QString error;
    if (auto cat = imprimo::catalog::Catalog::Open(catalogs.filePath(QStringLiteral("seed.db")), true, &error))
        cat->Add({original, catalogs.filePath(QStringLiteral("other.png"))}, {});
    QFile::remove(original);
    QFile::remove(catalogs.filePath(QStringLiteral("other.png")));
    return 0;
}
