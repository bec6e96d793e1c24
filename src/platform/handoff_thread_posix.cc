// The handoff threads over POSIX threads: the program's own threads (own_thread_posix.h). Jobs
// are claimed in their order from one counter (`claimed`, raised by a compare-and-swap) by
// whichever thread comes first: a handoff thread once it is free, or the program's thread when
// it waits for a job that no handoff thread has begun, which it then runs itself. The program's
// thread raises `handed` (release) for each job it hands over; the end of job n is its number
// stored (release) in slot n % EndSlots of `ended`. A thread with nothing to claim sleeps on
// `wakes` (a futex, raised with every job handed over), and the program's thread sleeps on the
// slot of a job that has begun elsewhere: no thread spins, and none waits for a job that nobody
// has begun.

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/exit_chain.h"
#include "platform/handoff_thread.h"
#include "platform/own_thread_posix.h"

namespace quilvex::platform {

namespace {

constexpr size_t HandoffStackSize = OwnStackSize(128 * 1024);
// The ends of the last EndSlots jobs; the caller never has more handed over and not waited for.
constexpr uint32_t EndSlots = MaxPendingHandedJobs + 1;

struct Worker {
  OwnThread own;
  BusyMark busy;
};

struct Handoff {
  Worker workers[MaxHandoffThreads];
  uint32_t count = 0;
  uint32_t handedJobs = 0;  // the program's thread's count of the jobs handed over
  uint32_t waitedJobs = 0;  // the program's thread's: every job up to this one has ended
  std::atomic<uint32_t> handed{0};
  std::atomic<uint32_t> claimed{0};
  std::atomic<uint32_t> wakes{0};
  std::atomic<uint32_t> ended[EndSlots] = {};
  HandoffJob job = nullptr;
  void* context = nullptr;
  std::atomic<bool> ending{false};
  std::atomic<bool> stopping{false};
};

Handoff handoff;

// Runs job `number`, claimed by `thread`, unless the way out has begun, and marks its end.
void RunClaimedJob(uint32_t thread, uint32_t number) {
  if (!handoff.stopping.load()) handoff.job(handoff.context, thread, number);
  std::atomic<uint32_t>& end = handoff.ended[number % EndSlots];
  end.store(number, std::memory_order_release);
  WakeWaiters(end);
}

void* RunHandoff(void* argument) {
  const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  Worker& w = handoff.workers[index];
  for (;;) {
    const uint32_t wakes = handoff.wakes.load(std::memory_order_acquire);
    if (handoff.ending.load()) return nullptr;
    uint32_t next = handoff.claimed.load();
    if (next == handoff.handed.load(std::memory_order_acquire)) {
      static_cast<void>(WaitForChange(handoff.wakes, wakes));
      continue;
    }
    if (!handoff.claimed.compare_exchange_strong(next, next + 1)) continue;
    // Busy before it looks at the stop (RunClaimedJob): the way out sets the stop first and
    // then waits until no thread is busy.
    w.busy.Set();
    RunClaimedJob(index, next + 1);
    w.busy.Clear();
  }
}

}  // namespace

bool StartHandoffThreads(uint32_t count, HandoffJob job, void* context) {
  if (handoff.count > 0 || count == 0 || count > MaxHandoffThreads) return false;
  SetWayOutStep(WayOutStep::StopHandoffThreads, StopHandoffThread);
  handoff.job = job;
  handoff.context = context;
  handoff.handedJobs = 0;
  handoff.waitedJobs = 0;
  handoff.handed.store(0);
  handoff.claimed.store(0);
  handoff.wakes.store(0);
  for (auto& end : handoff.ended) end.store(0);
  handoff.ending.store(false);
  handoff.stopping.store(false);
  bool started = true;
  {
    AllSignalsBlocked blocked;  // so that none is ever handled on these threads
    for (uint32_t i = 0; started && i < count; ++i) {
      started = StartOwnThread(handoff.workers[i].own, HandoffStackSize, RunHandoff,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
      if (started) handoff.count = i + 1;
    }
  }
  if (!started) EndHandoffThreads();
  return started;
}

void EndHandoffThreads() {
  if (handoff.count == 0) return;
  WaitForHandedJob(handoff.handedJobs);
  handoff.ending.store(true);
  handoff.wakes.fetch_add(1, std::memory_order_release);
  WakeWaiters(handoff.wakes, INT_MAX);
  for (uint32_t i = 0; i < handoff.count; ++i) JoinOwnThread(handoff.workers[i].own);
  handoff.count = 0;
  handoff.handedJobs = 0;
  handoff.waitedJobs = 0;
}

uint32_t HandoffThreadCount() { return handoff.count; }

uint32_t HandJobOver() {
  const uint32_t job = ++handoff.handedJobs;
  handoff.handed.store(job, std::memory_order_release);
  handoff.wakes.fetch_add(1, std::memory_order_release);
  WakeWaiters(handoff.wakes);
  return job;
}

bool HandedJobEnded(uint32_t job) {
  return handoff.ended[job % EndSlots].load(std::memory_order_acquire) == job;
}

void WaitForHandedJob(uint32_t job) {
  if (job == 0 || handoff.count == 0) return;
  // Every job up to this one that no thread has begun runs here, in their order.
  for (uint32_t next = handoff.claimed.load(); next < job;) {
    if (handoff.claimed.compare_exchange_weak(next, next + 1)) {
      RunClaimedJob(ProgramThread, next + 1);
      ++next;
    }
  }
  for (uint32_t waited = handoff.waitedJobs + 1; waited <= job; ++waited) {
    std::atomic<uint32_t>& end = handoff.ended[waited % EndSlots];
    for (uint32_t seen = end.load(std::memory_order_acquire); seen != waited;)
      seen = WaitForChange(end, seen);
  }
  if (job > handoff.waitedJobs) handoff.waitedJobs = job;
}

void StopHandoffThread() {
  if (handoff.count == 0) return;
  handoff.stopping.store(true);
  // A job handed over but not begun never begins now (a thread marks itself busy before it
  // looks at the stop); one that runs is waited for.
  for (uint32_t i = 0; i < handoff.count; ++i) WaitWhileBusy(handoff.workers[i].busy);
}

}  // namespace quilvex::platform
