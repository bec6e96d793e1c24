// The worker pool: one set of threads with small fixed stacks and every signal blocked, which
// run the tasks the program's own thread posts, the oldest first, on whichever worker is idle.
// A task is known by its number (the sort's: what it works on), not by a thread. The program's
// thread takes each task over at its turn; a task no worker has begun by then it claims (takes
// it out of the queue) and runs itself, exactly as a worker would. A task never reports anything
// itself: a failure report made in a task (through ReportFailure) ends only the task, which then
// counts as failed, and the program decides what that means. The files a task creates are
// provisional until the program keeps them; every way out (the exit chain, and the ending
// signals while provisional files are guarded) first stops the pool: no task begins any more,
// every running one is waited for, and the provisional files are erased, so that no worker
// writes after the exit began and nothing a task left behind outlives the run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/job_failure.h"

namespace quilvex::platform {

inline constexpr uint32_t MaxWorkers = 7;
// Task numbers run from 0 to MaxPoolTasks - 1; each is posted at most once at a time.
inline constexpr uint32_t MaxPoolTasks = 16;
// The `worker` of a task that the program's own thread runs.
inline constexpr uint32_t ProgramThread = MaxWorkers;

// How many workers are worth starting: one less than the cores this process may run on, at most
// MaxWorkers; 0 when it may use one core only (and in the build without workers).
[[nodiscard]] uint32_t UsableWorkerCount();

// What runs for a posted task: true when it succeeded; `worker` is the worker's number (from 0)
// or ProgramThread. `abandon` runs after a task that failed (but not when the way out stopped
// it), to let go of what the task held.
using PoolTask = bool (*)(uint32_t task, uint32_t worker);
using PoolAbandon = void (*)(uint32_t task);

// Starts `count` workers; false, with none left running, when one of them cannot start.
[[nodiscard]] bool StartWorkerPool(uint32_t count, PoolTask run, PoolAbandon abandon);

// Ends every worker and waits for it (no task may be posted and not taken over); afterwards
// none runs. Safe without workers.
void EndWorkerPool();

[[nodiscard]] uint32_t WorkerCount();

enum class TaskState : uint8_t { Idle, Running, Succeeded, Failed };

// Posts an idle task (Idle -> Running): what it reads must be complete before the call, and is
// the task's until it has ended or was claimed.
void PostTask(uint32_t task);

// The state of a task; a finished task's results are visible once this says so.
[[nodiscard]] TaskState TaskStateOf(uint32_t task);

// Takes a posted task that no worker has begun out of the queue: true when it was taken (it
// still counts as running until the caller runs it, RunClaimedTaskHere, or clears it,
// ClearTask); false when a worker has begun it (or it was not posted).
[[nodiscard]] bool ClaimTask(uint32_t task);

// Runs a claimed task on the calling thread exactly as a worker runs it: a failure report ends
// only the task (kept as FailureOfTask), the abandon step follows a failure, and the task's
// state is Succeeded or Failed afterwards.
void RunClaimedTaskHere(uint32_t task);

// Makes a finished task idle again.
void ClearTask(uint32_t task);

// Waits until the task is no longer running.
void WaitForTaskEnd(uint32_t task);

// The number of events so far (a task ended, a change notified under TaskLock), and a wait on the
// program's thread until it exceeds `seen`.
[[nodiscard]] uint64_t PoolEvents();
void WaitForPoolEventsAfter(uint64_t seen);

// The failure report that ended a task's last failed run (number 0: it was stopped, or it failed
// without a report).
[[nodiscard]] JobFailure FailureOfTask(uint32_t task);

// In a task: leaves it (as a failure) once the program has begun its way out. Called before
// each read, write and creation of a task.
void LeaveTaskIfStopping();

// The lock over what the tasks and the program's thread share beyond the pool (the sort's merge
// turns). A worker waits for it without counting as running (a signal's handler may stop the
// pool while the program's thread holds it), and leaves its task when the way out has begun.
class TaskLock {
 public:
  TaskLock();
  ~TaskLock();
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
  // Under the lock, after a change of the shared data: wakes the tasks waiting for a change
  // (WaitForTaskChange) and the program's thread waiting for events.
  void NotifyChange();
};

// The count of changes notified (read before the shared data is looked at, under the lock), and
// a task's wait until it differs from `seen`: asleep, not counting as running; the way out ends
// the wait and leaves the task.
[[nodiscard]] uint32_t TaskChanges();
void WaitForTaskChange(uint32_t seen);

// A file a task created (in the task right after the creation, or on the program's thread before
// the task that writes it is posted): erased by every way out and by EraseProvisionalFile,
// unless the program keeps it first. The name has at most 31 bytes.
void NoteProvisionalFile(uint32_t task, const std::string& name, FileIdentity identity);
// The program keeps the file: it is the run's own from now on.
void KeepProvisionalFile(uint32_t task);
// Erases the task's provisional file where its name still holds that very file.
void EraseProvisionalFile(uint32_t task);

// While on: the ending signals (whose action is to end the program) first stop the pool and
// erase the provisional files, then act as before.
enum class ProvisionalGuard { On, Off };
void GuardProvisionalFiles(ProvisionalGuard guard);

// Every way out: lets no task begin any more, wakes every waiting task, waits until no task runs
// (without a lock: this may run in a signal handler) and erases the provisional files. Safe to
// call more than once.
void StopWorkerPool();

// Whether the way out has stopped the pool.
[[nodiscard]] bool PoolStopped();

// For the pool's own tests: a step every worker takes after it marked itself running for a task
// and before it reads the stop flag (null: none).
void SetStepBeforeStopCheck(void (*step)());

}  // namespace quilvex::platform
