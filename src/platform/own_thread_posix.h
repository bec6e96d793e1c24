// The program's own threads on POSIX threads: each on a fixed stack mapped for it (and unmapped
// when it ends, so that a thread given back leaves the address space as it was), started with
// every signal blocked, so that signals stay with the program's thread. The worker pool's threads
// are made of these.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quilvex::platform {

// The stack a thread gets for the `wanted` bytes it needs: under the sanitizers, which keep
// their own records on the stack, 4 MiB.
constexpr size_t OwnStackSize(size_t wanted) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  (void)wanted;
  return size_t{4} * 1024 * 1024;
#else
  return wanted;
#endif
}

struct OwnThread {
  pthread_t thread{};
  void* stack = nullptr;  // null: no thread
  size_t stackSize = 0;
};

// While one lives, every signal is blocked on the calling thread: the threads started meanwhile
// begin with every signal blocked. The previous mask comes back at its end.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked();
  ~AllSignalsBlocked();
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Starts `routine(argument)` on a stack of `stackSize` bytes of its own; false, with nothing
// left mapped, when the stack or the thread cannot be had.
[[nodiscard]] bool StartOwnThread(OwnThread& own, size_t stackSize, void* (*routine)(void*),
                                  void* argument);

// Waits until the thread has ended and unmaps its stack. Nothing without a thread.
void JoinOwnThread(OwnThread& own);

// Waits until `counter` differs from `seen` (read with acquire), asleep on it (a futex: no
// spinning, so that a waiting thread leaves its core to others); whoever changes it calls
// WakeWaiters. Returns its value.
uint32_t WaitForChange(std::atomic<uint32_t>& counter, uint32_t seen);

// Wakes up to `count` threads asleep in WaitForChange on `counter` (a system call of its own, so
// safe in a signal handler).
void WakeWaiters(std::atomic<uint32_t>& counter, int count = 1);

// A thread's mark that it is busy (making calls the way out must wait for): set and cleared by
// the thread itself; clearing it wakes whoever waits in WaitWhileBusy.
class BusyMark {
 public:
  void Set() { busy_.store(1); }
  void Clear();

 private:
  friend void WaitWhileBusy(BusyMark& mark);
  std::atomic<uint32_t> busy_{0};
  std::atomic<uint32_t> waiters_{0};
};

// Waits, without a lock and asleep on the mark (a futex), until it is cleared: the way out's
// wait (safe in a signal handler) and that of the program's thread before it lets go of what
// the thread may be using.
void WaitWhileBusy(BusyMark& mark);

}  // namespace quilvex::platform
