// Opening large photos, and refusing headers that claim absurd sizes.
#include "rasterimage.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

namespace {

QString TempPath(const char* name)
{
    return QDir::temp().filePath(QString::fromLatin1(name));
}

void BM_Load100MegapixelPng(benchmark::State& state)
{
    const QString path = TempPath("imprimo-bench-100mp.png");
    {
        // The enclosing block frees this image, 10000 x 10000 x 4 bytes or about 400 MB, before
        // the timed loop starts.
        QImage image(10000, 10000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Each channel wraps at 256: x = 300, y = 5 gives red 44, green 5 and blue 41.
            for (int x = 0; x < image.width(); ++x)
                row[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
        }
        imprimo::RasterImage::FromQImage(image, 24).Save(path);
    }
    for (auto _ : state) {
        imprimo::RasterImage image;
        if (!image.Load(path))
            state.SkipWithError("the 100-megapixel image did not open");
        benchmark::DoNotOptimize(image.GetWidth());
    }
    QFile::remove(path);
}
BENCHMARK(BM_Load100MegapixelPng)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RefuseHugePngHeader(benchmark::State& state)
{
    const QString path = TempPath("imprimo-bench-huge.png");
    {
        imprimo::RasterImage small = imprimo::RasterImage::FromQImage(
            QImage(4, 4, QImage::Format_RGB32), 24);
        small.Save(path);
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        QByteArray bytes = file.readAll();
        // The 8-byte signature and the IHDR chunk's 4-byte length and 4-byte type put the width at
        // byte 16 and the height at 20, both big-endian: 0x0000EA60 is 60000.
        for (int at : {16, 20}) {  // 60000 x 60000
            bytes[at] = 0;
            bytes[at + 1] = 0;
            bytes[at + 2] = char(0xEA);
            bytes[at + 3] = char(0x60);
        }
        // readAll left the position at the end; without the seek the write would append instead of
        // overwriting.
        file.seek(0);
        file.write(bytes);
    }
    for (auto _ : state) {
        imprimo::RasterImage image;
        // The test is inverted here: a load that succeeds marks the run as failed.
        if (image.Load(path))
            state.SkipWithError("a 60000 x 60000 header was accepted");
    }
    QFile::remove(path);
}
BENCHMARK(BM_RefuseHugePngHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
