#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace imprimo;

namespace {

// Visits [0, items) with `threads` workers; every item must be seen once.
std::vector<int> Visits(int threads, int items, std::set<std::thread::id>* seenThreads = nullptr)
{
    SetWorkerThreads(threads);
    std::vector<std::atomic<int>> counts(static_cast<size_t>(items));
    std::mutex lock;
    ParallelFor(0, items, [&](int i) {
        ++counts[static_cast<size_t>(i)];
        if (seenThreads) {
            std::lock_guard guard(lock);
            seenThreads->insert(std::this_thread::get_id());
        }
    });
    SetWorkerThreads(0);
    std::vector<int> result;
    for (const auto& c : counts)
        result.push_back(c);
    return result;
}

// Makes the system refuse every new thread of this process: a limit of 0
// processes for its user. Root is exempt from the limit, so a root process
// first becomes an unprivileged user. Returns false if that is not possible.
bool RefuseNewThreads()
{
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        return false;
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
        return false;
    try {
        std::thread probe([] {});
        probe.join();
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}

}  // namespace

TEST(ParallelFor, EveryItemOnceForAnyThreadCount)
{
    for (int threads : {1, 2, 3, 16}) {
        for (int items : {0, 1, 5, 100}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << items << " items");
            EXPECT_EQ(Visits(threads, items), std::vector<int>(static_cast<size_t>(items), 1));
        }
    }
}

TEST(ParallelFor, ExceptionReachesTheCallerAfterTheOtherChunks)
{
    SetWorkerThreads(4);
    std::vector<std::atomic<int>> counts(100);
    // Item 10 is in the first chunk (the calling thread), 60 in a worker's.
    for (int failing : {10, 60}) {
        for (auto& c : counts)
            c = 0;
        EXPECT_THROW(ParallelFor(0, 100,
                         [&](int i) {
                             if (i == failing)
                                 throw std::bad_alloc();
                             ++counts[static_cast<size_t>(i)];
                         }),
            std::bad_alloc);
        // The other three chunks ran to their end.
        const int chunkOfFailure = failing / 25;
        for (int i = 0; i < 100; ++i) {
            if (i / 25 != chunkOfFailure) {
                EXPECT_EQ(counts[static_cast<size_t>(i)], 1) << "item " << i;
            }
        }
    }
    SetWorkerThreads(0);
}

// With no thread to be had, the calling thread does all the work, and
// RunTasks still runs every task once.
TEST(ParallelForDeathTest, RefusedThreadsFallBackToTheCallingThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!RefuseNewThreads())
                std::_Exit(3);
            std::set<std::thread::id> threads;
            const bool everyItemOnce = Visits(16, 100, &threads) == std::vector<int>(100, 1);
            std::atomic<int> tasks{0};
            RunTasks(8, [&](int) { ++tasks; });
            std::_Exit(everyItemOnce && threads.size() == 1
                        && *threads.begin() == std::this_thread::get_id() && tasks == 8
                    ? 0
                    : 1);
        },
        testing::ExitedWithCode(0), "");
}
