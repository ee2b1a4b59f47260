// Opening each file named on the command line, as the application and the
// command line do (read, decode, metadata, orientation), without a process
// start or an output to write: the decode that scripts/bench-formats.sh
// sets beside each library's own tool.
//   format_decode_bench [--once] FILE... [Google Benchmark flags]
// --once: a single load each, for instruction counts under callgrind.
#include "rasterimage.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    bool once = false;
    std::vector<std::string> files;
    std::vector<char*> flags{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--once")
            once = true;
        else if (arg.rfind("--", 0) == 0)
            flags.push_back(argv[i]);
        else
            files.push_back(arg);
    }
    for (const std::string& file : files) {
        auto* bench = benchmark::RegisterBenchmark(("Load/" + file).c_str(), [file](benchmark::State& state) {
            for (auto _ : state) {
                imprimo::RasterImage image;
                QString error;
                if (!image.Load(QString::fromStdString(file), &error)) {
                    state.SkipWithError(error.toStdString().c_str());
                    break;
                }
                benchmark::DoNotOptimize(image);
            }
        });
        bench->Unit(benchmark::kMillisecond)->UseRealTime();
        if (once)
            bench->Iterations(1);
    }
    int count = int(flags.size());
    benchmark::Initialize(&count, flags.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
