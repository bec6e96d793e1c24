// The background worker: a helper thread that does a data file's slow system calls while the
// program goes on with its own work: it writes the full blocks of the run file being written,
// and empties and closes merged run files (on a disk with online discard that waits for the
// device). It exists only where it can change nothing a user sees: it is started before the
// key buffer pool is sized and only when the process may run on more than one core and no
// address-space limit is set, and its memory (a small fixed stack, one spare block buffer) is
// taken then; when any of that fails the program runs on one thread as before.
//
// Every job has its place in the order of the program: the order in which it was handed over.
// The program waits for the jobs before every step that others could see, with two exceptions
// that it can take back: while merged run files are being emptied, console output is held
// back (and shown once they are empty), and a run file may be created where no file was (and
// is erased again). Every way out (an abort, the failure report, the exit) waits for every
// job first. A job that fails is the run's failure, reported at the place of the call that
// handed it over, before any later failure of the program's own; what the program did after
// handing it over is taken back (the held console output after it dropped, the run files
// created after it erased), and the jobs after it are dropped, so the run ends as it would
// have on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>

#include "platform/file.h"

namespace quilvex::platform {

// Starts the worker when it can run (see above); false when the program stays on one thread.
bool StartBackgroundWorker();

// True while the worker takes jobs.
bool BackgroundWorkerRunning();

// Waits until the worker has done every job handed over; a job that failed ends the run with
// its failure report.
void SettleBackgroundWork();

// Waits for the block writes only (a failed one ends the run as SettleBackgroundWork does).
void SettleBackgroundWrites();

// Waits as SettleBackgroundWork does, without reporting: true when a job failed, with its
// failure number and place, after the files created since it were erased. After this no job
// is taken any more (the way out has begun). Takes no lock: it may run in a signal handler.
bool FinishBackgroundWork(int& failureNumber, std::source_location& where);

// True when merged run files can be emptied by the worker.
bool EmptyingBehindRunning();

// True while merged run files are still being emptied.
bool EmptyingPending();

// The number of jobs handed over so far: a step of the program taken now comes after them.
uint64_t BackgroundJobsHandedOver();

// After FinishBackgroundWork: the number of the job that failed (0-based, in the order handed
// over), or the largest number when none did. Steps taken after it are to be dropped.
uint64_t FailedBackgroundJob();

// Notes a file just created under `name` where no file was, while merged run files are being
// emptied, so that a failed emptying erases it again. False when no more can be noted: the
// caller waits for the emptying first.
bool HasRoomForCreatedFile();
void NoteCreatedFile(const char* name, FileIdentity identity);

// Hands over the write of `count` bytes of `buffer` (a block of FileBufferSize bytes) at byte
// `at` of descriptor `fd`: once the write before it is done, `buffer` is exchanged for the
// worker's spare block and written from there. A failure is reported at `where`.
void WriteBehind(int fd, std::unique_ptr<char[]>& buffer, uint32_t count, uint64_t at,
                 const std::source_location& where);

// Hands over the emptying (ftruncate to 0) and then the closing of descriptor `fd`; their
// failures are reported at `truncatePlace` and `closePlace`.
void TruncateAndCloseBehind(int fd, const std::source_location& truncatePlace,
                            const std::source_location& closePlace);

}  // namespace quilvex::platform
