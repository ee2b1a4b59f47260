// VisibleEmbed against the straightforward implementation, on a 6000 x 4000
// host with a 1000 x 1000 watermark at "Middle Center".
#include "visibleembed.h"
#include "visiblereference.h"

#include "parallel.h"

#include "testimages.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace {

constexpr int kMiddleCenter = 4;
constexpr int kIntensity = 50;

const imprimo::RasterImage& Host()
{
    static const imprimo::RasterImage host = testimages::Noise(6000, 4000, 11);
    return host;
}

const imprimo::RasterImage& Watermark()
{
    static const imprimo::RasterImage mark = testimages::Noise(1000, 1000, 12);
    return mark;
}

template <imprimo::VisibleStatus (*Embed)(imprimo::RasterImage&, const imprimo::RasterImage&, int, int)>
void BM_Visible(benchmark::State& state)
{
    const imprimo::RasterImage& mark = Watermark();
    imprimo::SetWorkerThreads(static_cast<int>(state.range(0)));
    // Making and releasing the host's copy is not what is measured.
    std::optional<imprimo::RasterImage> host;
    for (auto _ : state) {
        state.PauseTiming();
        host.reset();
        host.emplace(Host());
        host->PrepareWrite();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Embed(*host, mark, kMiddleCenter, kIntensity));
    }
    imprimo::SetWorkerThreads(0);
}

}  // namespace

// Argument: worker threads, 0 for one per hardware thread.
BENCHMARK(BM_Visible<imprimo::VisibleEmbed>)
    ->Name("VisibleEmbed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Visible<imprimo::VisibleEmbedReference>)
    ->Name("VisibleEmbedReference")
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK_MAIN();

