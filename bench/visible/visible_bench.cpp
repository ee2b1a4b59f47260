// VisibleEmbed against the straightforward implementation, on a 6000 x 4000
// host with a 1000 x 1000 watermark at "Middle Center".
#include "visibleembed.h"
#include "visiblepreview.h"
#include "visiblereference.h"

#include "parallel.h"

#include "testimages.h"

#include <benchmark/benchmark.h>

#include <QBuffer>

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

// The dialog's preview of the same job, with a logo whose alpha varies
// (the mixing included). Once per dialog: the host's survey and reduction.
void BM_PreviewPrepare(benchmark::State& state)
{
    for (auto _ : state) {
        imprimo::VisiblePreview preview(Host(), imprimo::kVisiblePreviewWidth, imprimo::kVisiblePreviewHeight);
        preview.Prepare();
        benchmark::DoNotOptimize(preview.ReducedHost());
    }
}

const imprimo::VisiblePreview& PreparedPreview()
{
    static const imprimo::VisiblePreview preview = [] {
        imprimo::VisiblePreview p(Host(), imprimo::kVisiblePreviewWidth, imprimo::kVisiblePreviewHeight);
        p.Prepare();
        return p;
    }();
    return preview;
}

// Per change of position or intensity. Argument: worker threads, 0 for one
// per hardware thread; with 1 the CPU time is all the work, which is what
// an idle core takes however loaded the machine is.
void BM_PreviewUpdate(benchmark::State& state)
{
    static const imprimo::RasterImage logo = testimages::Noise(1000, 1000, 13, true);
    const imprimo::VisiblePreview& preview = PreparedPreview();
    imprimo::SetWorkerThreads(static_cast<int>(state.range(0)));
    int intensity = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(preview.Render(logo, kMiddleCenter, intensity));
        intensity = (intensity + 7) % 101;
    }
    imprimo::SetWorkerThreads(0);
}

// Per change of file: the logo decoded from its PNG, then the update.
void BM_PreviewNewFile(benchmark::State& state)
{
    static const QByteArray png = [] {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        testimages::Noise(1000, 1000, 13, true).ToQImage().save(&buffer, "PNG");
        return data;
    }();
    const imprimo::VisiblePreview& preview = PreparedPreview();
    for (auto _ : state) {
        imprimo::RasterImage logo;
        logo.LoadData(png);
        benchmark::DoNotOptimize(preview.Render(logo, kMiddleCenter, kIntensity));
    }
}

}  // namespace

BENCHMARK(BM_PreviewPrepare)->Name("PreviewPrepare")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewUpdate)->Name("PreviewUpdate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewNewFile)->Name("PreviewNewFile")->Unit(benchmark::kMillisecond)->UseRealTime();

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

