// The program's own threads: a mapped stack, a thread started on it, and the join that gives
// both back; their waits on a counter (a futex).
#include "platform/own_thread_posix.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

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

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

uint32_t WaitForChange(std::atomic<uint32_t>& counter, uint32_t seen) {
  for (;;) {
    const uint32_t now = counter.load(std::memory_order_acquire);
    if (now != seen) return now;
    // Returns at once when the counter has changed meanwhile, and on a wake-up or a signal.
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&counter), FUTEX_WAIT_PRIVATE, seen, nullptr,
              nullptr, 0);
  }
}

void WakeWaiters(std::atomic<uint32_t>& counter, int count) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&counter), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

// The mark is cleared before the waiters are looked at, and a waiter counts itself before it
// looks at the mark (both sequentially consistent): either the thread sees the waiter and wakes
// it, or the waiter sees the mark cleared; a wake-up before the sleep leaves the mark's value
// changed, and the sleep returns at once.
void BusyMark::Clear() {
  busy_.store(0);
  if (waiters_.load() != 0) WakeWaiters(busy_, INT_MAX);
}

void WaitWhileBusy(BusyMark& mark) {
  mark.waiters_.fetch_add(1);
  for (uint32_t busy = mark.busy_.load(); busy != 0; busy = mark.busy_.load())
    static_cast<void>(WaitForChange(mark.busy_, busy));
  mark.waiters_.fetch_sub(1);
}

}  // namespace quilvex::platform
