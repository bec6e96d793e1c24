// Helper threads over POSIX threads: the program's own threads (own_thread_posix.h), each on a
// stack of HelperStackSize and with every signal blocked (signals stay with the program's thread).
// Jobs are posted and taken under one mutex, and a job posted that its helper has not taken yet
// may be claimed back by the program's thread. A job that waits for marks sleeps on a futex
// (`markings`), which every mark raises, and so does the way out. The way out takes no lock: it
// sets the stop flag, wakes the jobs that wait for marks, and waits (asleep on the busy marks)
// until no helper is busy. A helper marks itself busy and only then looks at the stop flag, and the
// way out sets the flag and only then looks at the busy marks (both sequentially consistent), so
// either the helper sees the stop before it starts, or the way out sees it busy and waits for it.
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
#include "platform/handoff_thread.h"
#include "platform/helper_threads.h"
#include "platform/own_thread_posix.h"

namespace quilvex::platform {

namespace {

constexpr size_t HelperStackSize = OwnStackSize(256 * 1024);
constexpr size_t ProvisionalNameSize = 32;

struct Helper {
  OwnThread own;
  bool posted = false;  // under the lock
  // Its own, so that a job posted wakes only the helper it is for.
  std::condition_variable wake;
  BusyMark busy;
  std::atomic<HelperJobState> state{HelperJobState::Idle};
  JobFailure failure;  // of its last failed job
  // The file its job created and the program has not kept yet.
  std::atomic<bool> provisional{false};
  char provisionalName[ProvisionalNameSize] = {};
  FileIdentity provisionalIdentity;
};

struct Helpers {
  std::mutex lock;
  std::condition_variable finished;
  Helper helper[MaxHelperThreads];
  uint32_t count = 0;
  HelperJob job = nullptr;
  HelperAbandon abandon = nullptr;
  bool ending = false;  // under the lock: EndHelperThreads
  uint64_t events = 0;  // jobs finished and numbers marked
  std::atomic<bool> stopping{false};
  // The marks (under the lock): every number below doneBelow, and the ones above it in done.
  uint64_t doneBelow = 0;
  uint64_t done[MaxHelperThreads + 1] = {};
  uint32_t doneCount = 0;
  // Raised at every change of the marks and at the way out: the jobs waiting for marks sleep on
  // it.
  std::atomic<uint32_t> markings{0};
};

Helpers helpers;

// The helper this thread is (null on the program's thread).
thread_local Helper* self = nullptr;

// On a helper, once it holds the lock again: busy again, and out of its job when the way out has
// begun. Nothing on the program's thread.
void BusyAgain(std::unique_lock<std::mutex>& guard) {
  if (self == nullptr) return;
  self->busy.Set();
  if (helpers.stopping.load()) {
    guard.unlock();
    throw JobFailure{};
  }
}

// Takes the lock. A helper waits for it parked (not busy): an ending signal's handler may have
// interrupted the program's thread while it holds the lock, and that handler waits until no
// helper is busy.
std::unique_lock<std::mutex> LockHelpers() {
  if (self != nullptr) self->busy.Clear();
  std::unique_lock<std::mutex> guard(helpers.lock);
  BusyAgain(guard);
  return guard;
}

void* RunHelper(void* argument) {
  const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  Helper& h = helpers.helper[index];
  self = &h;
  FailBackToJobOnThisThread(FailBack::On);
  std::unique_lock<std::mutex> guard(helpers.lock);
  for (;;) {
    h.wake.wait(guard, [&] { return h.posted || helpers.ending; });
    if (helpers.ending) return nullptr;
    h.posted = false;
    guard.unlock();
    h.busy.Set();
    bool succeeded = false;
    h.failure = JobFailure{};
    if (!helpers.stopping.load()) {
      try {
        succeeded = helpers.job(index);
      } catch (const JobFailure& failure) {  // a failure report on this thread, or the way out
        h.failure = failure;
        succeeded = false;
      } catch (...) {
        succeeded = false;
      }
    }
    // A job left because the way out has begun lets go of nothing: the way out may have seen
    // this helper parked and gone on, and no helper makes a call after it began.
    if (!succeeded && !helpers.stopping.load()) helpers.abandon(index);
    h.state.store(succeeded ? HelperJobState::Succeeded : HelperJobState::Failed);
    h.busy.Clear();  // parked from here on: no more reads or writes
    guard.lock();
    ++helpers.events;
    helpers.finished.notify_all();
  }
}

void ErasePlaced(Helper& h) {
  if (!h.provisional.load()) return;
  struct stat info {};
  if (::lstat(h.provisionalName, &info) == 0 &&
      static_cast<uint64_t>(info.st_dev) == h.provisionalIdentity.device &&
      static_cast<uint64_t>(info.st_ino) == h.provisionalIdentity.inode) {
    ::unlink(h.provisionalName);
  }
  h.provisional.store(false);
}

// An ending signal while provisional files may exist: the helpers stopped and their files
// erased before it acts.
void StopOnSignal(SignalMoment moment) {
  if (moment == SignalMoment::Ending) StopHelperThreads();
}

}  // namespace

uint32_t UsableHelperCount() {
#ifdef QUILVEX_NO_WORKERS
  return 0;  // the benchmarks' build that runs as on one core
#else
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
  const int usable = CPU_COUNT(&cores);
  if (usable < 2) return 0;
  return static_cast<uint32_t>(usable - 1) < MaxHelperThreads ? static_cast<uint32_t>(usable - 1)
                                                              : MaxHelperThreads;
#endif
}

bool StartHelperThreads(uint32_t count, HelperJob job, HelperAbandon abandon) {
  if (helpers.count > 0 || count == 0 || count > MaxHelperThreads) return false;
  SetWayOutStep(WayOutStep::StopHelperThreads, StopHelperThreads);
  helpers.job = job;
  helpers.abandon = abandon;
  helpers.ending = false;
  helpers.stopping.store(false);
  helpers.doneBelow = 0;
  helpers.doneCount = 0;
  bool started = true;
  {
    AllSignalsBlocked blocked;  // so that none is ever handled on a helper
    for (uint32_t i = 0; started && i < count; ++i) {
      Helper& h = helpers.helper[i];
      h.posted = false;
      h.state.store(HelperJobState::Idle);
      h.provisional.store(false);
      started = StartOwnThread(h.own, HelperStackSize, RunHelper,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
      if (started) helpers.count = i + 1;
    }
  }
  if (!started) EndHelperThreads();
  return started;
}

void EndHelperThreads() {
  {
    std::lock_guard<std::mutex> guard(helpers.lock);
    helpers.ending = true;
    for (uint32_t i = 0; i < helpers.count; ++i) helpers.helper[i].wake.notify_one();
  }
  for (uint32_t i = 0; i < helpers.count; ++i) JoinOwnThread(helpers.helper[i].own);
  helpers.count = 0;
}

uint32_t HelperThreadCount() { return helpers.count; }

bool ClaimHelperJob(uint32_t helper) {
  std::lock_guard<std::mutex> guard(helpers.lock);
  Helper& h = helpers.helper[helper];
  if (!h.posted) return false;
  h.posted = false;
  return true;
}

void RunClaimedJobHere(uint32_t helper) {
  Helper& h = helpers.helper[helper];
  bool succeeded = false;
  h.failure = JobFailure{};
  FailBackToJobOnThisThread(FailBack::On);
  try {
    succeeded = helpers.job(helper);
  } catch (const JobFailure& failure) {
    h.failure = failure;
  } catch (...) {
  }
  FailBackToJobOnThisThread(FailBack::Off);
  if (!succeeded) helpers.abandon(helper);
  h.state.store(succeeded ? HelperJobState::Succeeded : HelperJobState::Failed);
}

void PostHelperJob(uint32_t helper) {
  std::lock_guard<std::mutex> guard(helpers.lock);
  Helper& h = helpers.helper[helper];
  h.state.store(HelperJobState::Running);
  h.posted = true;
  h.wake.notify_one();
}

HelperJobState JobStateOf(uint32_t helper) { return helpers.helper[helper].state.load(); }

void ClearHelperJob(uint32_t helper) { helpers.helper[helper].state.store(HelperJobState::Idle); }

uint64_t HelperEvents() {
  std::lock_guard<std::mutex> guard(helpers.lock);
  return helpers.events;
}

void WaitForHelperEventsAfter(uint64_t seen) {
  std::unique_lock<std::mutex> guard(helpers.lock);
  helpers.finished.wait(guard, [&] { return helpers.events > seen; });
}

void WaitForHelperJobEnd(uint32_t helper) {
  std::unique_lock<std::mutex> guard(helpers.lock);
  helpers.finished.wait(
      guard, [&] { return helpers.helper[helper].state.load() != HelperJobState::Running; });
}

JobFailure FailureOfJob(uint32_t helper) { return helpers.helper[helper].failure; }

namespace {

// Under the lock: takes the marks that now follow doneBelow into it.
void AdvanceDoneBelow() {
  for (uint32_t i = 0; i < helpers.doneCount;) {
    if (helpers.done[i] > helpers.doneBelow) {
      ++i;
      continue;
    }
    if (helpers.done[i] == helpers.doneBelow) ++helpers.doneBelow;
    helpers.done[i] = helpers.done[--helpers.doneCount];
    i = 0;
  }
  ++helpers.events;
  helpers.markings.fetch_add(1);
  WakeWaiters(helpers.markings, INT_MAX);
  helpers.finished.notify_all();
}

}  // namespace

void MarkJobDone(uint64_t number) {
  const std::unique_lock<std::mutex> guard = LockHelpers();
  if (number < helpers.doneBelow) return;
  for (uint32_t i = 0; i < helpers.doneCount; ++i) {
    if (helpers.done[i] == number) return;
  }
  // At most one mark per helper lies above doneBelow (the program's thread marks below it);
  // past that the number waits for MarkJobsDoneBelow.
  if (helpers.doneCount == sizeof helpers.done / sizeof helpers.done[0]) return;
  helpers.done[helpers.doneCount++] = number;
  AdvanceDoneBelow();
}

void MarkJobsDoneBelow(uint64_t number) {
  std::lock_guard<std::mutex> guard(helpers.lock);
  if (number <= helpers.doneBelow) return;
  helpers.doneBelow = number;
  AdvanceDoneBelow();
}

void WaitForJobsDoneBelow(uint64_t number) {
  // It sleeps parked on the markings, which the way out raises too (also in a signal handler,
  // which may take no lock), and looks again after each change.
  for (;;) {
    const uint32_t seen = helpers.markings.load();
    {
      std::unique_lock<std::mutex> guard = LockHelpers();
      if (helpers.doneBelow >= number) return;
    }
    if (self != nullptr) self->busy.Clear();
    if (!helpers.stopping.load()) static_cast<void>(WaitForChange(helpers.markings, seen));
    if (self != nullptr) self->busy.Set();
    if (helpers.stopping.load()) throw JobFailure{};
  }
}

uint64_t JobsDoneBelow() {
  std::lock_guard<std::mutex> guard(helpers.lock);
  return helpers.doneBelow;
}

void LeaveJobIfStopping() {
  if (helpers.stopping.load(std::memory_order_relaxed)) throw JobFailure{};
}

void NoteProvisionalFile(uint32_t helper, const std::string& name, FileIdentity identity) {
  Helper& h = helpers.helper[helper];
  const size_t length = name.size() < ProvisionalNameSize - 1 ? name.size() : 0;
  std::memcpy(h.provisionalName, name.data(), length);
  h.provisionalName[length] = '\0';
  h.provisionalIdentity = identity;
  h.provisional.store(length > 0);
}

void KeepProvisionalFile(uint32_t helper) { helpers.helper[helper].provisional.store(false); }

void EraseProvisionalFile(uint32_t helper) { ErasePlaced(helpers.helper[helper]); }

void GuardProvisionalFiles(ProvisionalGuard guard) {
  if (guard == ProvisionalGuard::On) {
    RegisterEndingStep(EndingParty::HelperThreads, StopOnSignal);
  } else {
    UnregisterEndingStep(EndingParty::HelperThreads);
  }
}

void StopHelperThreads() {
  StopHandoffThread();
  if (helpers.count == 0) return;
  helpers.stopping.store(true);
  helpers.markings.fetch_add(1);
  WakeWaiters(helpers.markings, INT_MAX);
  for (uint32_t i = 0; i < helpers.count; ++i) WaitWhileBusy(helpers.helper[i].busy);
  for (uint32_t i = 0; i < helpers.count; ++i) ErasePlaced(helpers.helper[i]);
}

}  // namespace quilvex::platform
