// Decoding a 24-megapixel photo-like PNG: the raster image's decoder
// (libpng once, straight into the rows) against the path it replaced, which
// read the whole file silently through libpng for a damage reason and then
// decoded it again through Qt's PNG reader. scripts/bench-decode.sh prints
// the ratio.
#include "rasterimage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

// Smooth shading with a little noise, as a photo compresses.
const QByteArray& PhotoPng()
{
    static const QByteArray bytes = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        quint32 seed = 12345;
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 29) - 4;
                row[x] = qRgb(qBound(0, x / 24 + noise, 255), qBound(0, y / 16 + noise, 255),
                    qBound(0, (x + y) / 40 + noise, 255));
            }
        }
        const QString path = QDir::temp().filePath(QStringLiteral("imprimo-bench-24mp.png"));
        imprimo::RasterImage::FromQImage(image, 24).Save(path);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QByteArray data = file.readAll();
        file.remove();
        return data;
    }();
    return bytes;
}

struct Silent {
    std::jmp_buf jump;
    const QByteArray* data;
    qsizetype pos = 0;
};

// The former damage check: every row decoded by libpng and dropped.
bool ReadAllRowsSilently(const QByteArray& data)
{
    Silent s{{}, &data};
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &s,
        [](png_structp p, png_const_charp) { std::longjmp(static_cast<Silent*>(png_get_error_ptr(p))->jump, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row;
    bool ok = false;
    if (!setjmp(s.jump)) {
        png_set_read_fn(png, &s, [](png_structp p, png_bytep out, size_t n) {
            auto* in = static_cast<Silent*>(png_get_io_ptr(p));
            std::memcpy(out, in->data->constData() + in->pos, n);
            in->pos += qsizetype(n);
        });
        png_read_info(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        row.resize(png_get_rowbytes(png, info));
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
                png_read_row(png, row.data(), nullptr);
        png_read_end(png, nullptr);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

void BM_DecodePng24MpBefore(benchmark::State& state)
{
    const QByteArray& data = PhotoPng();
    QImageReader::setAllocationLimit(1024);
    for (auto _ : state) {
        // The chunk CRC pass both paths share.
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        if (!ReadAllRowsSilently(data))
            state.SkipWithError("libpng refused the photo");
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImage image;
        if (!QImageReader(&buffer, "png").read(&image))
            state.SkipWithError("Qt refused the photo");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_DecodePng24MpBefore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DecodePng24Mp(benchmark::State& state)
{
    const QByteArray& data = PhotoPng();
    for (auto _ : state) {
        imprimo::RasterImage image;
        if (!image.LoadData(data))
            state.SkipWithError("the photo did not open");
        benchmark::DoNotOptimize(image.GetWidth());
    }
}
BENCHMARK(BM_DecodePng24Mp)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
