#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace imprimo {

namespace {
std::atomic<int> g_threads{0};
}

void SetWorkerThreads(int count)
{
    g_threads = std::max(0, count);
}

int WorkerThreads()
{
    const int set = g_threads;
    if (set > 0)
        return set;
    return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelFor(int begin, int end, const std::function<void(int)>& body)
{
    const int items = end - begin;
    if (items <= 0)
        return;
    const int threads = std::min(WorkerThreads(), items);
    if (threads <= 1) {
        for (int i = begin; i < end; ++i)
            body(i);
        return;
    }
    auto chunk = [&](int t) {
        const int from = begin + static_cast<int>(static_cast<long long>(items) * t / threads);
        const int to = begin + static_cast<int>(static_cast<long long>(items) * (t + 1) / threads);
        for (int i = from; i < to; ++i)
            body(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads - 1));
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(chunk, t);
    chunk(0);
    for (auto& th : pool)
        th.join();
}

}  // namespace imprimo
