// AlignSuspect on a 6000 x 4000 original and its copy resized to 50 %: the
// case found on the web, where the copy must come back onto the original's
// grid before the extraction.
//   align_bench [benchmark options]
//   align_bench --write-photo FILE   the 6000 x 4000 original
//   align_bench --write-half FILE    its copy resized to 3000 x 2000
#include "alignment.h"
#include "testimages.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace imprimo;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const RasterImage& Original()
{
    static const RasterImage photo = testimages::Photo(kWidth, kHeight, 5);
    return photo;
}

RasterImage Half(const RasterImage& image)
{
    return RasterImage::FromQImage(image.ToQImage().scaled(image.GetWidth() / 2, image.GetHeight() / 2,
        Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 24);
}

// Argument: threads (0: one per core).
void BM_AlignHalfSize(benchmark::State& state)
{
    const RasterImage& original = Original();
    const RasterImage suspect = Half(original);
    RasterImage aligned;
    AlignmentResult result;
    for (auto _ : state) {
        if (!AlignSuspect(suspect, original, &aligned, &result, {static_cast<int>(state.range(0))}))
            state.SkipWithError("no transform found");
    }
    state.counters["scale"] = result.scale;
    state.counters["covered"] = result.coveredShare;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_AlignHalfSize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-photo") == 0)
        return Original().Save(QString::fromLocal8Bit(argv[2]), nullptr, 90) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--write-half") == 0)
        return Half(Original()).Save(QString::fromLocal8Bit(argv[2]), nullptr, 90) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
