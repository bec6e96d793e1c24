// The write-outs' own thread over POSIX threads (own_thread_posix.h): a ring of ranges the
// writeback budget hands over, each given back and started writing out in slices, so that the
// writes themselves never wait for the device's queue.
#include "platform/write_outs_posix.h"

#include <algorithm>
#include <atomic>

#include "platform/own_thread_posix.h"
#include "platform/page_writeout_posix.h"

namespace quilvex::platform {

namespace {

constexpr size_t WriteOutsStackSize = OwnStackSize(64 * 1024);

// The output's write-outs (HandWriteOutOver): a ring of ranges and two counters, as the
// write-behind thread's jobs, on a thread of their own. A range is made only while its generation
// is the current one (ForgetHandedWriteOuts raises it) and the way out has not begun.
constexpr uint32_t WriteOutSlots = 16;
constexpr uint64_t WriteOutSlice = uint64_t{256} << 10;

struct WriteOutRange {
  int fd = -1;
  uint64_t dropFrom = 0;
  uint64_t dropCount = 0;
  uint64_t outFrom = 0;
  uint64_t outCount = 0;
  uint32_t generation = 0;
};

struct WriteOuts {
  OwnThread own;
  bool running = false;
  WriteOutRange ranges[WriteOutSlots];
  std::atomic<uint32_t> handed{0};
  std::atomic<uint32_t> done{0};
  std::atomic<uint32_t> generation{0};
  BusyMark busy;
  std::atomic<bool> stopping{false};  // the way out: no write-out begins
  std::atomic<bool> ending{false};
};

WriteOuts outs;

void* RunWriteOuts(void*) {
  uint32_t done = 0;
  for (;;) {
    const uint32_t handed = WaitForChange(outs.handed, done);
    if (outs.ending.load()) return nullptr;
    for (; done != handed; ++done) {
      // Busy before it looks at the generation and the stop: whoever forgets the ranges or
      // stops the thread changes them first and then waits until it is not busy.
      outs.busy.Set();
      const WriteOutRange& range = outs.ranges[done % WriteOutSlots];
      const auto current = [&] {
        return range.generation == outs.generation.load() && !outs.stopping.load();
      };
      if (current() && range.dropCount > 0)
        DropWrittenOut(range.fd, range.dropFrom, range.dropCount);
      // In slices, looking again before each: a wait for the device is never longer than a
      // slice's, also for whoever forgets the ranges or stops the thread meanwhile.
      for (uint64_t at = 0; at < range.outCount && current(); at += WriteOutSlice) {
        const uint64_t slice = std::min<uint64_t>(WriteOutSlice, range.outCount - at);
        BeginWriteOut(range.fd, range.outFrom + at, slice);
      }
      outs.busy.Clear();
      outs.done.store(done + 1, std::memory_order_release);
    }
  }
}

}  // namespace

bool StartWriteOuts() {
  outs.handed.store(0);
  outs.done.store(0);
  outs.ending.store(false);
  outs.stopping.store(false);
  outs.generation.fetch_add(1);
  AllSignalsBlocked blocked;  // so that none is ever handled on this thread
  outs.running = StartOwnThread(outs.own, WriteOutsStackSize, RunWriteOuts, nullptr);
  return outs.running;
}

void EndWriteOuts() {
  if (!outs.running) return;
  ForgetHandedWriteOuts();
  outs.ending.store(true);
  outs.handed.fetch_add(1, std::memory_order_release);
  WakeWaiters(outs.handed);
  JoinOwnThread(outs.own);
  outs.running = false;
}

void StopWriteOuts() {
  if (!outs.running) return;
  outs.stopping.store(true);
  WaitWhileBusy(outs.busy);
}

bool HandWriteOutOver(int fd, uint64_t dropFrom, uint64_t dropCount, uint64_t outFrom,
                      uint64_t outCount) {
  if (!outs.running || outs.stopping.load(std::memory_order_relaxed)) return false;
  const uint32_t number = outs.handed.load(std::memory_order_relaxed);
  if (number - outs.done.load(std::memory_order_acquire) >= WriteOutSlots) return false;
  outs.ranges[number % WriteOutSlots] = WriteOutRange{
      fd, dropFrom, dropCount, outFrom, outCount, outs.generation.load(std::memory_order_relaxed)};
  outs.handed.store(number + 1, std::memory_order_release);
  WakeWaiters(outs.handed);
  return true;
}

void ForgetHandedWriteOuts() {
  if (!outs.running) return;
  outs.generation.fetch_add(1);
  WaitWhileBusy(outs.busy);
}

}  // namespace quilvex::platform
