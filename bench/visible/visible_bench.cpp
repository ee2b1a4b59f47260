// VisibleEmbed against the straightforward implementation, on a 6000 x 4000
// host with a 1000 x 1000 watermark at "Middle Center".
#include "visibleembed.h"
#include "visiblereference.h"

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
}

}  // namespace

BENCHMARK(BM_Visible<imprimo::VisibleEmbed>)->Name("VisibleEmbed")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Visible<imprimo::VisibleEmbedReference>)
    ->Name("VisibleEmbedReference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK_MAIN();

static void BM_Survey(benchmark::State& state)
{
    const imprimo::CVisibleDCT dct;
    std::vector<float> m, v;
    for (auto _ : state)
        imprimo::VisibleHostSurvey(dct, Host(), &m, &v);
}
BENCHMARK(BM_Survey)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Forward(benchmark::State& state)
{
    const imprimo::CVisibleDCT dct;
    int S[8][8];
    float F[8][8];
    for (int i = 0; i < 64; ++i) S[i / 8][i % 8] = (i * 37) % 256;
    for (auto _ : state) {
        dct.ForwardDCT(S, F);
        benchmark::DoNotOptimize(F);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Forward);
static void BM_Stats(benchmark::State& state)
{
    const imprimo::CVisibleDCT dct;
    float F[8][8];
    for (int i = 0; i < 64; ++i) F[i / 8][i % 8] = (i * 37) % 256;
    float m, v;
    for (auto _ : state) {
        dct.ACStatistics(&F[0][0], 8, 8, &m, &v);
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Stats);
