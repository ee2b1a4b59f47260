#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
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

void RunTasks(int tasks, const std::function<void(int)>& task)
{
    if (tasks <= 0)
        return;
    std::exception_ptr failure;
    std::mutex failureLock;
    // A thread that lets an exception escape ends the process: keep the first
    // one for the caller instead.
    auto guarded = [&](int t) {
        try {
            task(t);
        } catch (...) {
            std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    int started = 1;
    try {
        pool.reserve(static_cast<size_t>(tasks - 1));
        for (; started < tasks; ++started)
            pool.emplace_back(guarded, started);
    } catch (const std::system_error&) {
        // No more threads (a process limit): the tasks from `started` on run below.
    } catch (const std::bad_alloc&) {
        // No memory for one more thread: the same.
    }
    guarded(0);
    for (int t = started; t < tasks; ++t)
        guarded(t);
    for (auto& th : pool)
        th.join();
    if (failure)
        std::rethrow_exception(failure);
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
    RunTasks(threads, [&](int t) {
        const int from = begin + static_cast<int>(static_cast<long long>(items) * t / threads);
        const int to = begin + static_cast<int>(static_cast<long long>(items) * (t + 1) / threads);
        for (int i = from; i < to; ++i)
            body(i);
    });
}

}  // namespace imprimo
