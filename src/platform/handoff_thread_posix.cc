// The handoff thread over POSIX threads. The job's coming and its end are two counters: the
// program's thread raises `handed` (release) and the thread raises `ended` (release) when the
// job is over, each side reading the other's counter (acquire). A waiting side spins on the
// counter for up to SpinNanoseconds, then sleeps on it (a futex through std::atomic::wait).
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/handoff_thread.h"

namespace quilvex::platform {

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t HandoffStackSize = 4 * 1024 * 1024;  // the sanitizers' own room on the stack
#else
constexpr size_t HandoffStackSize = 128 * 1024;
#endif
// Pass 1 hands a job over every few tens of microseconds; a wait longer than this means the
// other side is busy with something else, and the waiting side sleeps.
constexpr int64_t SpinNanoseconds = 2'000'000;

struct Handoff {
  pthread_t thread{};
  void* stack = nullptr;
  bool running = false;
  HandoffJob job = nullptr;
  void* context = nullptr;
  std::atomic<uint32_t> handed{0};  // jobs handed over (and one more to end the thread)
  std::atomic<uint32_t> ended{0};   // jobs ended
  std::atomic<bool> ending{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> busy{false};
};

Handoff handoff;

int64_t Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until `counter` differs from `seen`: spinning first, then asleep. Returns its value.
uint32_t WaitForChange(std::atomic<uint32_t>& counter, uint32_t seen) {
  uint32_t now = counter.load(std::memory_order_acquire);
  if (now != seen) return now;
  const int64_t start = Now();
  for (uint32_t round = 1;; ++round) {
    Relax();
    now = counter.load(std::memory_order_acquire);
    if (now != seen) return now;
    if (round % 256 == 0 && Now() - start > SpinNanoseconds) break;
  }
  for (;;) {
    counter.wait(seen, std::memory_order_acquire);
    now = counter.load(std::memory_order_acquire);
    if (now != seen) return now;
  }
}

void* RunHandoff(void*) {
  uint32_t seen = 0;
  for (;;) {
    seen = WaitForChange(handoff.handed, seen);
    if (handoff.ending.load()) return nullptr;
    handoff.busy.store(true);
    if (!handoff.stopping.load()) handoff.job(handoff.context);
    handoff.busy.store(false);
    handoff.ended.fetch_add(1, std::memory_order_release);
    handoff.ended.notify_one();
  }
}

}  // namespace

bool StartHandoffThread(HandoffJob job, void* context) {
  if (handoff.running) return false;
  handoff.job = job;
  handoff.context = context;
  handoff.handed.store(0);
  handoff.ended.store(0);
  handoff.ending.store(false);
  handoff.stopping.store(false);
  handoff.stack = ::mmap(nullptr, HandoffStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (handoff.stack == MAP_FAILED) {
    handoff.stack = nullptr;
    return false;
  }
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  bool started = ::pthread_attr_init(&attributes) == 0;
  if (started) {
    started = ::pthread_attr_setstack(&attributes, handoff.stack, HandoffStackSize) == 0 &&
              ::pthread_create(&handoff.thread, &attributes, RunHandoff, nullptr) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) {
    ::munmap(handoff.stack, HandoffStackSize);
    handoff.stack = nullptr;
    return false;
  }
  handoff.running = true;
  return true;
}

void EndHandoffThread() {
  if (!handoff.running) return;
  WaitForHandedJob();
  handoff.ending.store(true);
  handoff.handed.fetch_add(1, std::memory_order_release);
  handoff.handed.notify_one();
  ::pthread_join(handoff.thread, nullptr);
  ::munmap(handoff.stack, HandoffStackSize);
  handoff.stack = nullptr;
  handoff.running = false;
}

bool HandoffThreadRunning() { return handoff.running; }

void HandJobOver() {
  handoff.handed.fetch_add(1, std::memory_order_release);
  handoff.handed.notify_one();
}

void WaitForHandedJob() {
  const uint32_t handed = handoff.handed.load(std::memory_order_relaxed);
  uint32_t ended = handoff.ended.load(std::memory_order_acquire);
  while (ended != handed) ended = WaitForChange(handoff.ended, ended);
}

void StopHandoffThread() {
  if (!handoff.running) return;
  handoff.stopping.store(true);
  // A job handed over but not begun never begins now (the thread marks itself busy before it
  // looks at the stop); one that runs is waited for.
  while (handoff.busy.load()) {
    const timespec pause{0, 100000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace quilvex::platform
