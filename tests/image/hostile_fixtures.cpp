// Writes the worst hostile files of the benchmark into the folder given:
// JPEG headers claiming 16384 x 16384 pixels, files without scan data, one
// with 2,800 scans, a 16384 x 16384 palette PNG, an 8192 x 8192 logo for
// the visible mark and a 1-bit watermark.
#include "hostilefiles.h"
#include "rasterimage.h"

#include <QDir>
#include <QFile>

#include <cstdio>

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
