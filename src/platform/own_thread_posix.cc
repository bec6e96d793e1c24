// The program's own threads: a mapped stack, a thread started on it, and the join that gives
// both back; their waits on a counter (a futex).
#include "platform/own_thread_posix.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace quilvex::platform {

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
  if (!started) {
    ::munmap(stack, stackSize);
    return false;
  }
  own.stack = stack;
  own.stackSize = stackSize;
  return true;
}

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

void WaitWhileBusy(const std::atomic<bool>& busy) {
  while (busy.load()) {
    const timespec pause{0, 100000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace quilvex::platform
