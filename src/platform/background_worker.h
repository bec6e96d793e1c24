// The background worker: one helper thread that does a data file's slow system calls (writing
// a full block of a run file, emptying and closing a merged one) while the program goes on
// with its own work. It exists only where it can change nothing a user sees: it is started
// before the key buffer pool is sized and only when the machine has more than one core and
// no address-space limit is set, and its memory (a small fixed stack and one spare block
// buffer) is taken then; when any of that fails the program runs on one thread as before.
//
// Its jobs run one at a time in the order they were handed over, each before anything the
// program does after handing it over can be seen: the program waits for them before every
// step that others could see, and every way out (an abort, the failure report, the exit)
// waits for them first. A job that fails is reported as the failure it is, at the place of
// the call that handed it over, exactly as when that call had failed itself; the jobs after
// it are dropped, so nothing is written after a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>

namespace quilvex::platform {

// Starts the worker when it can run (see above); false when the program stays on one thread.
bool StartBackgroundWorker();

// True while the worker takes jobs.
bool BackgroundWorkerRunning();

// Waits until the worker has done every job handed over; a job that failed ends the run with
// its failure report.
void SettleBackgroundWork();

// Waits as SettleBackgroundWork does, without reporting: true when a job failed, with its
// failure number and place. After this no job is taken any more (the way out has begun).
bool FinishBackgroundWork(int& failureNumber, std::source_location& where);

// Hands over the write of `count` bytes of `buffer` (a block of FileBufferSize bytes) at byte
// `at` of descriptor `fd`: once the jobs before it are done, `buffer` is exchanged for the
// worker's spare block and written from there. A failure is reported at `where`.
void WriteBehind(int fd, std::unique_ptr<char[]>& buffer, uint32_t count, uint64_t at,
                 const std::source_location& where);

// Hands over the emptying (ftruncate to 0) and then the closing of descriptor `fd`; their
// failures are reported at `truncatePlace` and `closePlace`.
void TruncateAndCloseBehind(int fd, const std::source_location& truncatePlace,
                            const std::source_location& closePlace);

}  // namespace quilvex::platform
