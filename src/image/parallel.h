// A small parallel loop for independent work items (8x8 blocks, block rows).
// Reductions stay with the caller, in item order, so results never depend on
// the number of threads.
#pragma once

#include <functional>

namespace imprimo {

// Threads that ParallelFor may use; 0 means one per hardware thread.
void SetWorkerThreads(int count);
int WorkerThreads();

// Calls body(i) once for every i in [begin, end), spread over the worker
// threads in contiguous chunks. Returns when all calls have returned.
void ParallelFor(int begin, int end, const std::function<void(int)>& body);

}  // namespace imprimo
