// The handoff threads over POSIX threads: the program's own threads (own_thread_posix.h). The
// jobs' coming and their ends are two counters per thread: the program's thread raises `handed`
// (release) for each job it hands to that thread, and the thread sets `ended` (release) to the
// number of each of its jobs it has run, each side reading the other's counter (acquire). A
// waiting side spins on the counter for up to SpinNanoseconds, then sleeps on it (a futex
// through std::atomic::wait).

#include <atomic>
#include <cstdint>

#include "platform/handoff_thread.h"
#include "platform/own_thread_posix.h"

namespace quilvex::platform {

namespace {

constexpr size_t HandoffStackSize = OwnStackSize(128 * 1024);
// Pass 1 hands a job over every few tens of microseconds; a wait longer than this means the
// other side is busy with something else, and the waiting side sleeps.
constexpr int64_t SpinNanoseconds = 2'000'000;

struct Worker {
  OwnThread own;
  std::atomic<uint32_t> handed{0};  // its jobs handed over (and one more to end it)
  std::atomic<uint32_t> ended{0};   // its jobs ended
  std::atomic<bool> busy{false};
};

struct Handoff {
  Worker workers[MaxHandoffThreads];
  uint32_t count = 0;
  uint32_t handedJobs = 0;  // the program's thread's count of the jobs handed over
  HandoffJob job = nullptr;
  void* context = nullptr;
  std::atomic<bool> ending{false};
  std::atomic<bool> stopping{false};
};

Handoff handoff;

// Job n (from 1) runs on thread (n - 1) % count, as that thread's job (n - 1) / count + 1.
inline uint32_t ThreadOf(uint32_t job) { return (job - 1) % handoff.count; }
inline uint32_t TurnOf(uint32_t job) { return (job - 1) / handoff.count + 1; }

uint32_t WaitForChange(std::atomic<uint32_t>& counter, uint32_t seen) {
  return platform::WaitForChange(counter, seen, SpinNanoseconds);
}

void* RunHandoff(void* argument) {
  const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  Worker& w = handoff.workers[index];
  uint32_t ended = 0;
  for (;;) {
    const uint32_t handed = WaitForChange(w.handed, ended);
    if (handoff.ending.load()) return nullptr;
    for (uint32_t turn = ended + 1; turn <= handed; ++turn) {
      w.busy.store(true);
      if (!handoff.stopping.load())
        handoff.job(handoff.context, index, (turn - 1) * handoff.count + index + 1);
      w.busy.store(false);
      w.ended.store(turn, std::memory_order_release);
      w.ended.notify_one();
    }
    ended = handed;
  }
}

}  // namespace

bool StartHandoffThreads(uint32_t count, HandoffJob job, void* context) {
  if (handoff.count > 0 || count == 0 || count > MaxHandoffThreads) return false;
  handoff.job = job;
  handoff.context = context;
  handoff.handedJobs = 0;
  handoff.ending.store(false);
  handoff.stopping.store(false);
  bool started = true;
  {
    AllSignalsBlocked blocked;  // so that none is ever handled on these threads
    for (uint32_t i = 0; started && i < count; ++i) {
      Worker& w = handoff.workers[i];
      w.handed.store(0);
      w.ended.store(0);
      started = StartOwnThread(w.own, HandoffStackSize, RunHandoff,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
      if (started) handoff.count = i + 1;
    }
  }
  if (!started) EndHandoffThreads();
  return started;
}

void EndHandoffThreads() {
  if (handoff.count == 0) return;
  // The last job of each thread, and with it every job before it there.
  for (uint32_t job = handoff.handedJobs; job > 0 && job + handoff.count > handoff.handedJobs;
       --job) {
    WaitForHandedJob(job);
  }
  handoff.ending.store(true);
  for (uint32_t i = 0; i < handoff.count; ++i) {
    Worker& w = handoff.workers[i];
    w.handed.fetch_add(1, std::memory_order_release);
    w.handed.notify_one();
    JoinOwnThread(w.own);
  }
  handoff.count = 0;
  handoff.handedJobs = 0;
}

uint32_t HandoffThreadCount() { return handoff.count; }

uint32_t HandJobOver() {
  const uint32_t job = ++handoff.handedJobs;
  Worker& w = handoff.workers[ThreadOf(job)];
  w.handed.fetch_add(1, std::memory_order_release);
  w.handed.notify_one();
  return job;
}

bool HandedJobEnded(uint32_t job) {
  return handoff.workers[ThreadOf(job)].ended.load(std::memory_order_acquire) >= TurnOf(job);
}

void WaitForHandedJob(uint32_t job) {
  if (job == 0 || handoff.count == 0) return;
  Worker& w = handoff.workers[ThreadOf(job)];
  const uint32_t turn = TurnOf(job);
  uint32_t ended = w.ended.load(std::memory_order_acquire);
  while (ended < turn) ended = WaitForChange(w.ended, ended);
}

void StopHandoffThread() {
  if (handoff.count == 0) return;
  handoff.stopping.store(true);
  // A job handed over but not begun never begins now (a thread marks itself busy before it
  // looks at the stop); one that runs is waited for.
  for (uint32_t i = 0; i < handoff.count; ++i) WaitWhileBusy(handoff.workers[i].busy);
}

}  // namespace quilvex::platform
