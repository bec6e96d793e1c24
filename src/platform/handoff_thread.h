// The handoff threads: one or two helper threads for short jobs handed over in a row, each a
// small fraction of a millisecond (the sort of one key buffer), taking turns, while the
// program's thread goes on with its own work. Waking a sleeping thread takes about as long as such
// a job, so both sides wait for the other by spinning for a moment before they sleep. Each
// thread has a small stack of its own and every signal blocked; a job touches only the memory it
// was handed and makes no system call. Every way out waits until the jobs that run have ended
// (StopHelperThreads).
#pragma once

#include <cstdint>

namespace quilvex::platform {

inline constexpr uint32_t MaxHandoffThreads = 2;

// What a thread (`thread`, from 0) runs for job number `job` (numbered from 1 in the order
// handed over).
using HandoffJob = void (*)(void* context, uint32_t thread, uint32_t job);

// Starts `count` threads, which run `job(context, thread, n)` for every job handed over, job n
// on thread (n - 1) % count, each thread its jobs in their order; false, with no thread, when
// one cannot start.
[[nodiscard]] bool StartHandoffThreads(uint32_t count, HandoffJob job, void* context);

// Ends the threads once every job handed over has ended, and waits for them; afterwards none
// runs. Safe without threads.
void EndHandoffThreads();

[[nodiscard]] uint32_t HandoffThreadCount();

// Hands the next job over and returns its number: what the job will read must be complete
// before the call, and is the job's until it has ended.
[[nodiscard]] uint32_t HandJobOver();

// Whether job `job` has ended; its results are then visible here.
[[nodiscard]] bool HandedJobEnded(uint32_t job);

// Waits until job `job` (and every one before it) has ended; its results are then visible here.
void WaitForHandedJob(uint32_t job);

// The way out (also in a signal handler): waits, without a lock, until no job runs, and lets
// none begin afterwards.
void StopHandoffThread();

}  // namespace quilvex::platform
