// The handoff thread: one helper thread for short jobs handed over one at a time, each a small
// fraction of a millisecond (the sort of one key buffer), while the program's thread goes on
// with its own work. Waking a sleeping thread takes about as long as such a job, so both sides
// wait for the other by spinning for a moment before they sleep. The thread has a small stack of
// its own and every signal blocked; a job touches only the memory it was handed and makes no
// system call. Every way out waits until a job handed over has ended (StopHelperThreads).
#pragma once

namespace quilvex::platform {

using HandoffJob = void (*)(void* context);

// Starts the thread, which runs `job(context)` for every job handed over; false, with no thread,
// when it cannot start.
[[nodiscard]] bool StartHandoffThread(HandoffJob job, void* context);

// Ends the thread and waits for it; afterwards none runs. Safe without a thread.
void EndHandoffThread();

[[nodiscard]] bool HandoffThreadRunning();

// Hands one job over: what `context` points to must be complete before the call and is the
// job's until WaitForHandedJob returns. One job at a time.
void HandJobOver();

// Waits until the job handed over has ended; its results are then visible here. At once when
// none was handed over.
void WaitForHandedJob();

// The way out (also in a signal handler): waits, without a lock, until no job runs, and lets
// none start afterwards.
void StopHandoffThread();

}  // namespace quilvex::platform
