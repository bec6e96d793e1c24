// The handoff threads: one or two helper threads for short jobs handed over in a row, each a
// small fraction of a millisecond (the sort of one key buffer), while the program's thread goes
// on with its own work. A job runs on whichever thread claims it first, in the order handed over:
// a handoff thread once it is free, or the program's thread itself when it waits for a job that
// no thread has begun (on a machine whose cores other work keeps busy, a thread woken may not
// run for milliseconds). A waiting thread sleeps: none spins. Each thread has a small stack of
// its own and every signal blocked; a job touches only the memory it was handed and makes no
// system call. Every way out waits until the jobs that run have ended (StopHelperThreads).
#pragma once

#include <cstdint>

namespace quilvex::platform {

inline constexpr uint32_t MaxHandoffThreads = 2;
// The `thread` of a job that the program's own thread runs.
inline constexpr uint32_t ProgramThread = MaxHandoffThreads;
// The most jobs handed over and not yet waited for (WaitForHandedJob) at any time.
inline constexpr uint32_t MaxPendingHandedJobs = 15;

// What a thread runs for job number `job` (numbered from 1 in the order handed over): `thread`
// is the handoff thread's number (from 0), or ProgramThread.
using HandoffJob = void (*)(void* context, uint32_t thread, uint32_t job);

// Starts `count` threads, which run `job(context, thread, n)` for the jobs handed over, each
// job once, begun in their order; false, with no thread, when one cannot start.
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
// Those that no thread has begun run here, on the calling thread, first.
void WaitForHandedJob(uint32_t job);

// The way out (also in a signal handler): waits, without a lock, until no job runs, and lets
// none begin afterwards.
void StopHandoffThread();

}  // namespace quilvex::platform
