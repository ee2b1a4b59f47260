// Writes a small seed corpus for load_fuzz into the folder given.
#include "rasterimage.h"
#include "testimages.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds DIR\n", stderr);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    int n = 0;
    auto save = [&](const imprimo::RasterImage& image, const char* ext) {
        image.Save(dir.filePath(QStringLiteral("seed%1.%2").arg(n++).arg(QLatin1String(ext))));
    };
    for (const char* ext : {"bmp", "png", "gif", "jpg"}) {
        for (int bpp : {1, 4, 8})
            save(testimages::Palette(9, 5, bpp, 3), ext);
        save(testimages::Noise(9, 5, 4), ext);
        save(testimages::Noise(9, 5, 5, true), ext);
    }
    save(imprimo::RasterImage::FromQImage(testimages::Noise(9, 5, 6).ToQImage(), 16), "bmp");
    // Formats only Qt writes: RLE-free 4-bit and OS/2 headers come from the
    // fuzzer's mutations of the BMP seeds.
    QImage grey(9, 5, QImage::Format_Grayscale8);
    grey.fill(77);
    grey.save(dir.filePath(QStringLiteral("grey.png")));
    return 0;
}
