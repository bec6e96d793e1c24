// The worker pool over POSIX threads: the program's own threads (own_thread_posix.h), each on a
// stack of WorkerStackSize with every signal blocked. One mutex guards a bounded FIFO queue of
// posted tasks; idle workers sleep on one condition variable (`posted`), which each post, made
// by the program's thread alone, notifies once, and the program's thread sleeps on another
// (`ended`), which each task's end and each change under TaskLock notifies: a task's end never
// wakes the idle workers, and a post never wakes the program's thread. A task that waits for a
// change sleeps on a futex (`changes`), which every change raises, and so does the way out. The
// way out takes no lock: it sets the stop flag, wakes the tasks that wait for a change, and waits
// (asleep on the busy marks) until no worker is busy. A worker marks itself busy and only then
// looks at the stop flag, and the way out sets the flag and only then looks at the busy marks
// (both sequentially consistent), so either the worker sees the stop before its task starts, or
// the way out sees it busy and waits for it.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/ending_signals.h"
#include "platform/exit_chain.h"
#include "platform/failure_report.h"
#include "platform/own_thread_posix.h"
#include "platform/worker_pool.h"

namespace quilvex::platform {

namespace {

constexpr size_t WorkerStackSize = OwnStackSize(256 * 1024);
constexpr size_t ProvisionalNameSize = 32;

struct Worker {
  OwnThread own;
  BusyMark busy;
};

struct Task {
  std::atomic<TaskState> state{TaskState::Idle};
  JobFailure failure;  // of its last failed run
  // The file it created and the program has not kept yet.
  std::atomic<bool> provisional{false};
  char provisionalName[ProvisionalNameSize] = {};
  FileIdentity provisionalIdentity;
};

struct Pool {
  std::mutex lock;
  std::condition_variable posted;  // idle workers wait here
  std::condition_variable ended;   // the program's thread waits here
  Worker worker[MaxWorkers];
  uint32_t count = 0;
  Task task[MaxPoolTasks];
  // The queue (under the lock): queued tasks in the order posted, from `head`.
  uint32_t queue[MaxPoolTasks] = {};
  uint32_t head = 0;
  uint32_t queued = 0;
  PoolTask run = nullptr;
  PoolAbandon abandon = nullptr;
  bool ending = false;  // under the lock: EndWorkerPool
  uint64_t events = 0;  // under the lock: tasks ended and changes notified
  std::atomic<bool> stopping{false};
  // Raised at every change notified and at the way out: the tasks waiting for a change sleep on
  // it.
  std::atomic<uint32_t> changes{0};
  std::atomic<void (*)()> stepBeforeStopCheck{nullptr};
};

Pool pool;

// The worker this thread is (null on the program's thread).
thread_local Worker* self = nullptr;

// Under the lock: the oldest queued task, taken out.
uint32_t TakeOldest() {
  const uint32_t task = pool.queue[pool.head];
  pool.head = (pool.head + 1) % MaxPoolTasks;
  --pool.queued;
  return task;
}

// Under the lock: takes `task` out of the queue, the order of the others kept.
bool TakeOut(uint32_t task) {
  for (uint32_t i = 0; i < pool.queued; ++i) {
    if (pool.queue[(pool.head + i) % MaxPoolTasks] != task) continue;
    for (uint32_t j = i; j + 1 < pool.queued; ++j)
      pool.queue[(pool.head + j) % MaxPoolTasks] = pool.queue[(pool.head + j + 1) % MaxPoolTasks];
    --pool.queued;
    return true;
  }
  return false;
}

// Runs `task` on the calling thread (`worker`, or ProgramThread) unless the stop had begun when
// the thread looked (`stopped`), and records how it ended. A task left because the way out has
// begun lets go of nothing: the way out may have seen this worker parked and gone on, and no
// worker makes a call after it began.
void RunTask(uint32_t task, uint32_t worker, bool stopped) {
  Task& t = pool.task[task];
  bool succeeded = false;
  t.failure = JobFailure{};
  if (!stopped) {
    try {
      succeeded = pool.run(task, worker);
    } catch (const JobFailure& failure) {  // a failure report in the task, or the way out
      t.failure = failure;
      succeeded = false;
    } catch (...) {
      succeeded = false;
    }
  }
  if (!succeeded && !pool.stopping.load()) pool.abandon(task);
  t.state.store(succeeded ? TaskState::Succeeded : TaskState::Failed);
}

void* RunWorker(void* argument) {
  const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  Worker& w = pool.worker[index];
  self = &w;
  FailBackToJobOnThisThread(FailBack::On);
  std::unique_lock<std::mutex> guard(pool.lock);
  for (;;) {
    pool.posted.wait(guard, [] { return pool.queued > 0 || pool.ending; });
    if (pool.ending) return nullptr;
    const uint32_t task = TakeOldest();
    guard.unlock();
    w.busy.Set();  // running from here on, and only then the stop flag read
    if (void (*step)() = pool.stepBeforeStopCheck.load(); step != nullptr) step();
    RunTask(task, index, pool.stopping.load());
    w.busy.Clear();  // parked from here on: no more reads or writes
    guard.lock();
    ++pool.events;
    // Notified with the lock let go, so that the program's thread, woken, does not find it held.
    guard.unlock();
    pool.ended.notify_all();
    guard.lock();
  }
}

void ErasePlaced(Task& t) {
  if (!t.provisional.load()) return;
  struct stat info {};
  if (::lstat(t.provisionalName, &info) == 0 &&
      static_cast<uint64_t>(info.st_dev) == t.provisionalIdentity.device &&
      static_cast<uint64_t>(info.st_ino) == t.provisionalIdentity.inode) {
    ::unlink(t.provisionalName);
  }
  t.provisional.store(false);
}

// An ending signal while provisional files may exist: the pool stopped and their files erased
// before it acts.
void StopOnSignal(SignalMoment moment) {
  if (moment == SignalMoment::Ending) StopWorkerPool();
}

}  // namespace

uint32_t UsableWorkerCount() {
#ifdef QUILVEX_NO_WORKERS
  return 0;  // the benchmarks' build that runs as on one core
#else
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
  const int usable = CPU_COUNT(&cores);
  if (usable < 2) return 0;
  return static_cast<uint32_t>(usable - 1) < MaxWorkers ? static_cast<uint32_t>(usable - 1)
                                                        : MaxWorkers;
#endif
}

bool StartWorkerPool(uint32_t count, PoolTask run, PoolAbandon abandon) {
  if (pool.count > 0 || count == 0 || count > MaxWorkers) return false;
  SetWayOutStep(WayOutStep::StopWorkerPool, StopWorkerPool);
  pool.run = run;
  pool.abandon = abandon;
  pool.ending = false;
  pool.head = 0;
  pool.queued = 0;
  pool.stopping.store(false);
  for (Task& t : pool.task) {
    t.state.store(TaskState::Idle);
    t.provisional.store(false);
  }
  bool started = true;
  {
    AllSignalsBlocked blocked;  // so that none is ever handled on a worker
    for (uint32_t i = 0; started && i < count; ++i) {
      started = StartOwnThread(pool.worker[i].own, WorkerStackSize, RunWorker,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
      if (started) pool.count = i + 1;
    }
  }
  if (!started) EndWorkerPool();
  return started;
}

void EndWorkerPool() {
  if (pool.count == 0) return;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.ending = true;
    pool.posted.notify_all();
  }
  for (uint32_t i = 0; i < pool.count; ++i) JoinOwnThread(pool.worker[i].own);
  pool.count = 0;
}

uint32_t WorkerCount() { return pool.count; }

void PostTask(uint32_t task) {
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.task[task].state.store(TaskState::Running);
    pool.queue[(pool.head + pool.queued) % MaxPoolTasks] = task;
    ++pool.queued;
  }
  // Only the program's thread posts, and it never waits on `posted`: the one woken is a worker,
  // which finds the lock let go.
  pool.posted.notify_one();
}

TaskState TaskStateOf(uint32_t task) { return pool.task[task].state.load(); }

bool ClaimTask(uint32_t task) {
  std::lock_guard<std::mutex> guard(pool.lock);
  return TakeOut(task);
}

void RunClaimedTaskHere(uint32_t task) {
  FailBackToJobOnThisThread(FailBack::On);
  RunTask(task, ProgramThread, pool.stopping.load());
  FailBackToJobOnThisThread(FailBack::Off);
}

void ClearTask(uint32_t task) { pool.task[task].state.store(TaskState::Idle); }

void WaitForTaskEnd(uint32_t task) {
  std::unique_lock<std::mutex> guard(pool.lock);
  pool.ended.wait(guard, [&] { return pool.task[task].state.load() != TaskState::Running; });
}

uint64_t PoolEvents() {
  std::lock_guard<std::mutex> guard(pool.lock);
  return pool.events;
}

void WaitForPoolEventsAfter(uint64_t seen) {
  std::unique_lock<std::mutex> guard(pool.lock);
  pool.ended.wait(guard, [&] { return pool.events > seen; });
}

JobFailure FailureOfTask(uint32_t task) { return pool.task[task].failure; }

void LeaveTaskIfStopping() {
  if (pool.stopping.load(std::memory_order_relaxed)) throw JobFailure{};
}

// A worker waits for the lock parked (not busy): an ending signal's handler may have interrupted
// the program's thread while it holds the lock, and that handler waits until no worker is busy.
// Busy again once it holds it, and out of its task when the way out has begun meanwhile.
TaskLock::TaskLock() {
  if (self != nullptr) self->busy.Clear();
  pool.lock.lock();
  if (self == nullptr) return;
  self->busy.Set();
  if (pool.stopping.load()) {
    pool.lock.unlock();
    throw JobFailure{};
  }
}

TaskLock::~TaskLock() { pool.lock.unlock(); }

void TaskLock::NotifyChange() {
  ++pool.events;
  pool.ended.notify_all();
  pool.changes.fetch_add(1);
  WakeWaiters(pool.changes, INT_MAX);
}

uint32_t TaskChanges() { return pool.changes.load(); }

void WaitForTaskChange(uint32_t seen) {
  // Asleep parked on the changes, which the way out raises too (also in a signal handler, which
  // may take no lock).
  if (self != nullptr) self->busy.Clear();
  if (!pool.stopping.load()) static_cast<void>(WaitForChange(pool.changes, seen));
  if (self != nullptr) self->busy.Set();
  if (pool.stopping.load()) throw JobFailure{};
}

void NoteProvisionalFile(uint32_t task, const std::string& name, FileIdentity identity) {
  Task& t = pool.task[task];
  const size_t length = name.size() < ProvisionalNameSize - 1 ? name.size() : 0;
  std::memcpy(t.provisionalName, name.data(), length);
  t.provisionalName[length] = '\0';
  t.provisionalIdentity = identity;
  t.provisional.store(length > 0);
}

void KeepProvisionalFile(uint32_t task) { pool.task[task].provisional.store(false); }

void EraseProvisionalFile(uint32_t task) { ErasePlaced(pool.task[task]); }

void GuardProvisionalFiles(ProvisionalGuard guard) {
  if (guard == ProvisionalGuard::On) {
    RegisterEndingStep(EndingParty::WorkerPool, StopOnSignal);
  } else {
    UnregisterEndingStep(EndingParty::WorkerPool);
  }
}

void StopWorkerPool() {
  if (pool.count == 0) return;
  pool.stopping.store(true);
  pool.changes.fetch_add(1);
  WakeWaiters(pool.changes, INT_MAX);
  for (uint32_t i = 0; i < pool.count; ++i) WaitWhileBusy(pool.worker[i].busy);
  for (Task& t : pool.task) ErasePlaced(t);
}

bool PoolStopped() { return pool.stopping.load(); }

void SetStepBeforeStopCheck(void (*step)()) { pool.stepBeforeStopCheck.store(step); }

}  // namespace quilvex::platform
