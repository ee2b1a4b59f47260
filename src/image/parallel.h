// A small parallel loop for independent work items (8x8 blocks, block rows).
// Reductions stay with the caller, in item order, so results never depend on
// the number of threads.
#pragma once

#include <functional>

namespace imprimo {

// Threads that ParallelFor may use; 0 means one per hardware thread.
void SetWorkerThreads(int count);
int WorkerThreads();

// Calls task(t) once for every t in [0, tasks): task 0 on the calling thread,
// the others on threads of their own. When the system refuses a thread (a
// process limit, no memory), the tasks left without one run on the calling
// thread after its own, so the work is always done, by fewer threads down to
// the calling thread alone. Returns when every task has returned; the first
// exception a task threw is then rethrown on the calling thread.
void RunTasks(int tasks, const std::function<void(int)>& task);

// Calls body(i) once for every i in [begin, end), spread over the worker
// threads in contiguous chunks. Returns when all calls have returned; an
// exception thrown by body is rethrown here, after the other chunks are done.
void ParallelFor(int begin, int end, const std::function<void(int)>& body);

}  // namespace imprimo
