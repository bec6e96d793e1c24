// The program's own threads: a mapped stack, a thread started on it, and the join that gives
// both back.
#include "platform/own_thread_posix.h"

#include <sys/mman.h>
#include <time.h>

namespace quilvex::platform {

// A thread's life here runs from a mapped stack through its start to the join that unmaps it. The
// stack pointer is stored only once the thread has started, so a non-null one marks a thread still
// to be joined. The two waits stand apart from this: one watches a counter, the other a flag.
AllSignalsBlocked::AllSignalsBlocked() {
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
}

AllSignalsBlocked::~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool StartOwnThread(OwnThread& own, size_t stackSize, void* (*routine)(void*), void* argument) {
  own = OwnThread{};
  void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  pthread_attr_t attributes;
  bool started = ::pthread_attr_init(&attributes) == 0;
  if (started) {
    started = ::pthread_attr_setstack(&attributes, stack, stackSize) == 0 &&
              ::pthread_create(&own.thread, &attributes, routine, argument) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  // No thread runs on the stack here, and `own.stack` is still null, so a later join does nothing.
  if (!started) {
    ::munmap(stack, stackSize);
    return false;
  }
  own.stack = stack;
  own.stackSize = stackSize;
  return true;
}

// The join comes before the unmapping because the thread uses its stack until it ends.
void JoinOwnThread(OwnThread& own) {
  if (own.stack == nullptr) return;
  ::pthread_join(own.thread, nullptr);
  ::munmap(own.stack, own.stackSize);
  own = OwnThread{};
}

namespace {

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

}  // namespace

uint32_t WaitForChange(std::atomic<uint32_t>& counter, uint32_t seen, int64_t spinNanoseconds) {
  uint32_t now = counter.load(std::memory_order_acquire);
  if (now != seen) return now;
  const int64_t start = Now();
  for (uint32_t round = 1;; ++round) {
    Relax();
    now = counter.load(std::memory_order_acquire);
    if (now != seen) return now;
    // The clock is read once in 256 rounds, so even a limit of 0 spins that long before sleeping.
    if (round % 256 == 0 && Now() - start > spinNanoseconds) break;
  }
  for (;;) {
    // Returns at once if the counter has already left `seen`, so a change just before the sleep is
    // not missed.
    counter.wait(seen, std::memory_order_acquire);
    now = counter.load(std::memory_order_acquire);
    if (now != seen) return now;
  }
}

void WaitWhileBusy(const std::atomic<bool>& busy) {
  while (busy.load()) {
    const timespec pause{0, 100000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace quilvex::platform
