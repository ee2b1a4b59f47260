// InvSSEmbed and InvSSExtract on a 6000 x 4000 image, the parallel engine
// against the per-pixel reference.
//   spread_bench [benchmark options]
//   spread_bench --write-photo FILE   the 6000 x 4000 test image, for the CLI
//   spread_bench --write-mark FILE    a 64 x 64 1-bit watermark
#include "embedding.h"
#include "extraction.h"
#include "parallel.h"
#include "reference.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdio>
#include <cstring>
#include <string>

using namespace imprimo;

namespace {

// Times embedding and extraction with two templated bodies that take the engine's or the
// reference's function as a parameter, so both run on the same generated input. Picture and
// payload come from one small generator with fixed seeds, which keeps runs comparable. Each body
// sets the thread count first and prepares its images outside the timed loop. main either writes a
// test image to a file or runs the registered benchmarks.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::uint32_t Next(std::uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat quickly (the lowest just alternates), so they
    // are dropped.
    return *state >> 8;
}

// Smooth gradients with grain: something a camera might give, so that the
// JPEG is of an ordinary size.
RasterImage Photo()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    std::uint32_t state = 7;
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            // Grain runs from -12 to 11. Without qBound, -12 at x = 0 would be masked by qRgb to
            // 244, a bright speck on the dark edge.
            const int grain = static_cast<int>(Next(&state) % 24) - 12;
            row[x] = qRgb(qBound(0, x * 255 / kWidth + grain, 255), qBound(0, y * 255 / kHeight + grain, 255),
                qBound(0, ((x + y) / 40) % 256 + grain, 255));
        }
    }
    return RasterImage::FromQImage(image, 24);
}

RasterImage Mark()
{
    QImage image(64, 64, QImage::Format_Indexed8);
    // Must precede setPixel, which takes a colour index here and rejects one outside the table.
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, ((x / 8) + (y / 8)) % 2);
    return RasterImage::FromQImage(image, 1);
}

std::string Payload()
{
    std::string payload;
    std::uint32_t state = 3;
    for (int i = 0; i < 128; ++i)
        payload.push_back((Next(&state) >> 4) & 1 ? '1' : '0');
    return payload;
}

// Engine threads from the benchmark's argument; 0 means one per core.
struct Threads {
    // The setting outlives the benchmark, so the destructor puts back one thread per core for the
    // next one. Keep the object named: a temporary would reset it at once.
    explicit Threads(const benchmark::State& state) { SetWorkerThreads(static_cast<int>(state.range(0))); }
    ~Threads() { SetWorkerThreads(0); }
};

template <void (*Embed)(RasterImage&, std::string)>
void BM_Embed(benchmark::State& state)
{
    const Threads threads(state);
    RasterImage image = Photo();
    const std::string payload = Payload();
    // Every pass after the first marks an already marked image, so no image copy is timed.
    for (auto _ : state)
        Embed(image, payload);
    // Items are pixels. The 64-bit iteration count comes first, as 24,000,000 x 90 would already
    // overflow an int.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

template <int (*Extract)(const RasterImage&, const RasterImage&, std::string, float, InvSSExtractReport*)>
void BM_Extract(benchmark::State& state)
{
    const Threads threads(state);
    const RasterImage original = Photo();
    RasterImage suspect = original;
    const std::string payload = Payload();
    // The engine marks the suspect for both extractors, outside the timing.
    InvSSEmbed(suspect, payload);
    InvSSExtractReport report;
    for (auto _ : state)
        benchmark::DoNotOptimize(Extract(suspect, original, payload, 80.0f, &report));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

// Argument: engine threads (0: one per core). The reference is single-threaded.
BENCHMARK(BM_Embed<reference::InvSSEmbed>)
    ->Name("InvSSEmbed/reference")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Wall-clock time counts, since the main thread's CPU time would leave out the workers' share.
BENCHMARK(BM_Embed<InvSSEmbed>)
    ->Name("InvSSEmbed/engine")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Extract<reference::InvSSExtract>)
    ->Name("InvSSExtract/reference")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Extract<InvSSExtract>)
    ->Name("InvSSExtract/engine")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    // Handled before Initialize, because the benchmark library does not know these options and
    // they would end as unrecognized arguments.
    if (argc == 3 && std::strcmp(argv[1], "--write-photo") == 0)
        return Photo().Save(QString::fromLocal8Bit(argv[2]), nullptr, 90) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--write-mark") == 0)
        return Mark().Save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
