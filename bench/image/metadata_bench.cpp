// What keeping a photo's metadata costs a 24-megapixel JPEG: the save with
// them against the save without (--strip), and the open of an upright file
// against one whose EXIF orientation turns it.
#include "metadatafixtures.h"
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

// A 6000 x 4000 photo-like gradient with metadata, its EXIF orientation 1
// or 6; made once per orientation.
QString Photo(int orientation)
{
    const QString path = TempPath(orientation == 1 ? "imprimo-bench-24mp.jpg" : "imprimo-bench-24mp-turned.jpg");
    if (QFile::exists(path))
        return path;
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x / 24) & 0xFF, (y / 16) & 0xFF, ((x + y) / 40) & 0xFF);
    }
    const QString plain = TempPath("imprimo-bench-24mp-plain.jpg");
    imprimo::RasterImage::FromQImage(image, 24).Save(plain, nullptr, 90);
    metadatafixtures::Extras extras;
    extras.orientation = orientation;
    metadatafixtures::WriteFile(path, metadatafixtures::WithMetadata(metadatafixtures::ReadFile(plain), extras));
    QFile::remove(plain);
    return path;
}

void BM_SaveJpeg24Mp(benchmark::State& state)
{
    imprimo::RasterImage image;
    if (!image.Load(Photo(1)))
        state.SkipWithError("the photo did not open");
    imprimo::SaveOptions options;
    options.jpegQuality = 90;
    options.stripMetadata = state.range(0) == 0;
    const QString out = TempPath("imprimo-bench-24mp-out.jpg");
    for (auto _ : state)
        if (!image.Save(out, options))
            state.SkipWithError("the save failed");
    QFile::remove(out);
}
// 1: metadata written back; 0: stripped.
BENCHMARK(BM_SaveJpeg24Mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadJpeg24Mp(benchmark::State& state)
{
    const QString path = Photo(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        imprimo::RasterImage image;
        if (!image.Load(path))
            state.SkipWithError("the photo did not open");
        benchmark::DoNotOptimize(image.GetWidth());
    }
}
// The EXIF orientation: 1 as stored, 6 turned a quarter on open.
BENCHMARK(BM_LoadJpeg24Mp)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
