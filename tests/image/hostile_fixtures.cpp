// Writes the worst hostile files of the benchmark into the folder given:
// JPEG headers claiming 16384 x 16384 pixels, files without scan data, one
// with 2,800 scans, a 16384 x 16384 palette PNG, an 8192 x 8192 logo for
// the visible mark and a 1-bit watermark; metadata bombs (a 1 MB PNG whose
// eXIf has 16 directories of 256 entries sharing one 950 KB value, PNGs
// whose XMP packet has 20,000 and 80,000 properties), a 16-bit RGBA PNG of
// 11585 x 11585 in 1 MB, a 6000 x 4000 photo and logos of 16 pixels and of
// the photo's size for the tiling bound; WebP canvases of 16384 x 10922
// (animated and lossless), a TIFF Deflate bomb of 16384 x 10000 pixels, a
// HEIF of 2,000 overlapping Exif items and a HEIC declaring 10240 x 10240.
#include "hostilefiles.h"
#include "rasterimage.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <vector>

#include <zlib.h>

namespace {

bool Write(const QDir& dir, const char* name, const QByteArray& bytes)
{
    QFile f(dir.filePath(QString::fromLatin1(name)));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: hostile_fixtures DIR\n", stderr);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    using hostile::JpegSpec;
    // A few bytes of DC data after the first scan header, as a real file has.
    QByteArray cmyk = hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 4, true});
    cmyk.insert(cmyk.size() - 2, QByteArray(600, '\0'));
    bool ok = Write(dir, "cmyk-16384-progressive.jpg", cmyk)
        && Write(dir, "noscan-16384-baseline.jpg", hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 3, false}))
        && Write(dir, "noscan-16384-progressive.jpg", hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 3, true}))
        && Write(dir, "noscan-12288-progressive-grey.jpg",
            hostile::JpegWithoutScanData(JpegSpec{12288, 12288, 1, true}))
        && Write(dir, "scans-2800.jpg", hostile::JpegManyScans(12288, 12288, 2800));

    // Bands of a 256-colour table: after marking, the pixels take a few
    // thousand colours that are not in the table.
    QImage palette(16384, 16384, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, (i * 7) & 0xFF, 255 - i));
    palette.setColorTable(table);
    for (int y = 0; y < palette.height(); ++y) {
        uchar* row = palette.scanLine(y);
        for (int x = 0; x < palette.width(); ++x)
            row[x] = static_cast<uchar>((x / 64 + y / 64) & 0xFF);
    }
    ok = ok && imprimo::RasterImage::FromQImage(palette, 8).Save(dir.filePath(QStringLiteral("palette-16384.png")))
        && imprimo::RasterImage::FromQImage(palette.copy(0, 0, 8192, 8192), 8)
               .Save(dir.filePath(QStringLiteral("logo-8192.png")));
    palette = QImage();

    // Metadata bombs on a small sound PNG.
    const QByteArray small = hostile::GreyPng(64, 48, QByteArray(65 * 48, '\0'));  // a filter byte a row
    ok = ok && Write(dir, "exif-shared-value.png",
                  hostile::WithPngChunk(small, "eXIf", hostile::SharedValueExif(16, 256, 950 * 1000)))
        && Write(dir, "xmp-20k.png", hostile::WithPngChunk(small, "iTXt", hostile::XmpText(hostile::ManyPropertyXmp(20000))))
        && Write(dir, "xmp-80k.png", hostile::WithPngChunk(small, "iTXt", hostile::XmpText(hostile::ManyPropertyXmp(80000))));

    // 11585 x 11585 RGBA at 16 bits: rows of zeros deflate to about 1 MB.
    {
        constexpr int side = 11585;
        QByteArray ihdr(13, '\0');
        qToBigEndian(static_cast<quint32>(side), ihdr.data());
        qToBigEndian(static_cast<quint32>(side), ihdr.data() + 4);
        ihdr[8] = 16;
        ihdr[9] = 6;
        z_stream z{};
        deflateInit(&z, 9);
        const QByteArray row(1 + side * 8, '\0');
        QByteArray idat;
        std::vector<char> out(1 << 20);
        for (int y = 0; y < side; ++y) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
            z.avail_in = static_cast<uInt>(row.size());
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
                idat.append(out.data(), qsizetype(out.size() - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        ok = ok && Write(dir, "rgba16-11585.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + hostile::PngChunk("IHDR", ihdr)
                                      + hostile::PngChunk("IDAT", idat) + hostile::PngChunk("IEND", QByteArray()));
    }

    // The tiling bound: a 24 MP photo, a 16-pixel logo and one of the photo's size.
    {
        QImage photo(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            auto* px = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                px[x] = qRgb((x * 7 + y) & 0xFF, (x + y * 3) & 0xFF, (x ^ y) & 0xFF);
        }
        ok = ok && imprimo::RasterImage::FromQImage(photo, 24).Save(dir.filePath(QStringLiteral("photo-24mp.jpg")), nullptr, 90)
            && imprimo::RasterImage::FromQImage(photo.copy(0, 0, 16, 16), 24).Save(dir.filePath(QStringLiteral("logo-16.png")))
            && imprimo::RasterImage::FromQImage(photo.mirrored(), 24).Save(dir.filePath(QStringLiteral("logo-full.png")));
    }

    // Canvas and strip bombs of the newer formats, and a HEIF whose Exif
    // items overlap 2,000 times over, and a HEIC declaring 105 MP.
    ok = ok && Write(dir, "anim-16384x10922.webp", hostile::AnimatedWebp(16384, 10922, 16))
        && Write(dir, "lossless-16384x10922.webp", hostile::LosslessWebp(16384, 10922))
        && Write(dir, "deflate-16384x10000.tif", hostile::DeflateBombTiff(16384, 10000))
        && Write(dir, "exif-items-2000x32.heic", hostile::HeifExifBomb(2000, 32, 256 * 1024));
    {
        QImage small(64, 64, QImage::Format_RGB32);
        small.fill(qRgb(90, 120, 150));
        const QString path = dir.filePath(QStringLiteral("small.heic"));
        QFile saved(path);
        ok = ok && imprimo::RasterImage::FromQImage(small, 24).Save(path) && saved.open(QIODevice::ReadOnly)
            && Write(dir, "declared-10240.heic", hostile::WithDeclaredSize(saved.readAll(), 10240, 10240));
    }

    QImage mark(64, 32, QImage::Format_Indexed8);
    mark.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            mark.setPixel(x, y, (x * 3 + y * 5) % 7 < 3 ? 1 : 0);
    ok = ok && imprimo::RasterImage::FromQImage(mark, 1).Save(dir.filePath(QStringLiteral("mark.bmp")));
    if (!ok) {
        std::fputs("hostile_fixtures: cannot write the files\n", stderr);
        return 1;
    }
    return 0;
}
