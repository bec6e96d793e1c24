// The write-behind thread over POSIX threads: one of the program's own threads
// (own_thread_posix.h). Its jobs are a ring of WriteBehindSlots full buffers and two counters:
// the program's thread raises `handed` (release) for each buffer it hands over, the thread
// raises `written` (release) for each one it has written (or dropped after a failure), and each
// side sleeps on the other's counter when it has to wait (a futex: no thread spins, so that a
// busy machine's cores go to work, not to waiting). The program's thread takes back the buffer
// of a slot once the job there is written.
#include "platform/write_behind_posix.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/exit_chain.h"
#include "platform/file_buffers.h"
#include "platform/file_state_posix.h"
#include "platform/memory.h"
#include "platform/own_thread_posix.h"
#include "platform/page_writeout_posix.h"
#include "platform/write_behind.h"
#include "platform/write_outs_posix.h"

namespace quilvex::platform {

namespace {

constexpr size_t WriteBehindStackSize = OwnStackSize(64 * 1024);
constexpr uint32_t WriteBehindSlots = 4;
// A wait for a free buffer longer than this means the thread does not keep up.
constexpr int64_t SlowNanoseconds = 1'000'000;

int64_t Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

struct Job {
  std::unique_ptr<char[]> bytes;
  uint32_t length = 0;
  uint64_t at = 0;
  int fd = -1;
  Placement placement = Placement::InSequence;
  std::source_location where;
};

// A range takes a tenth of a millisecond or two to free: short beside the slack of the buffers.
constexpr uint32_t CacheRanges = 128;

struct CachedRange {
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Lane {
  OwnThread own;
  bool running = false;
  Job jobs[WriteBehindSlots];
  std::unique_ptr<char[]> spare[WriteBehindSlots];  // the thread's own buffers, until handed out
  uint32_t handedJobs = 0;                          // the program's thread's count
  std::atomic<uint32_t> handed{0};
  std::atomic<uint32_t> written{0};
  BusyMark busy;
  std::atomic<bool> stopping{false};
  std::atomic<bool> ending{false};
  // The first failure, set by the thread before it raises `written` and `failed`.
  int failureNumber = 0;
  std::source_location where;
  std::atomic<bool> failed{false};
  // The ranges to be freed from the cache: the program's thread raises `rangesHanded` (release)
  // for each, the thread raises `rangesFreed` (release) for each it has freed, between its
  // write jobs (FreeNextHandedRange). Ranges are taken and freed from a write handed over until
  // the next settling, which closes them (the program's thread opens and closes them).
  std::atomic<bool> rangesClosed{true};
  CachedRange ranges[CacheRanges];
  std::atomic<uint32_t> rangesHanded{0};
  std::atomic<uint32_t> rangesFreed{0};
  // Raised by the thread before and after it frees a range: odd while it frees one.
  std::atomic<uint32_t> freeings{0};
};

Lane lane;

// Writes a job as the file layer writes (WriteAllOut); the first failure is kept.
void WriteOut(const Job& job) {
  lane.failureNumber = WriteAllOut(job.fd, job.placement, job.bytes.get(), job.length, job.at);
  if (lane.failureNumber == 0) return;
  lane.where = job.where;
  lane.failed.store(true, std::memory_order_release);
}

// Between the jobs, while no job waits: frees the next range handed over, unless the ranges are
// closed (CloseHandedRanges) or the way out has begun. The thread marks itself busy before it
// looks at either, so that the program's thread, which closes them first and then waits until
// the thread is not busy, never lets a descriptor go while a range of it is being freed.
bool FreeNextHandedRange() {
  lane.busy.Set();
  bool freed = false;
  if (!lane.rangesClosed.load() && !lane.stopping.load()) {
    const uint32_t next = lane.rangesFreed.load(std::memory_order_relaxed);
    if (next != lane.rangesHanded.load(std::memory_order_acquire)) {
      lane.freeings.fetch_add(1, std::memory_order_relaxed);
      const CachedRange& range = lane.ranges[next % CacheRanges];
      FreePagesWrittenOut(range.fd, range.offset, range.length);
      lane.freeings.fetch_add(1, std::memory_order_relaxed);
      lane.rangesFreed.store(next + 1, std::memory_order_release);
      freed = true;
    }
  }
  lane.busy.Clear();
  return freed;
}

// Closes the ranges, once no write is in flight (the program's thread's), and forgets those not
// yet freed, or frees them here while their descriptors are still open (at a settling).
enum class RestOfRanges { FreedHere, Forgotten };
void CloseHandedRanges(RestOfRanges rest) {
  lane.rangesClosed.store(true);
  WaitWhileBusy(lane.busy);
  const uint32_t handed = lane.rangesHanded.load(std::memory_order_relaxed);
  for (uint32_t next = lane.rangesFreed.load(std::memory_order_relaxed);
       rest == RestOfRanges::FreedHere && next != handed; ++next) {
    const CachedRange& range = lane.ranges[next % CacheRanges];
    FreePagesWrittenOut(range.fd, range.offset, range.length);
  }
  lane.rangesFreed.store(handed, std::memory_order_relaxed);
}

void ForgetHandedRanges() { CloseHandedRanges(RestOfRanges::Forgotten); }

void* RunWriteBehind(void*) {
  uint32_t done = 0;
  for (;;) {
    const uint32_t handed = WaitForChange(lane.handed, done);
    if (lane.ending.load()) return nullptr;
    for (; done != handed; ++done) {
      lane.busy.Set();
      if (lane.failureNumber == 0 && !lane.stopping.load())
        WriteOut(lane.jobs[done % WriteBehindSlots]);
      lane.busy.Clear();
      lane.written.store(done + 1, std::memory_order_release);
      WakeWaiters(lane.written);
    }
    while (lane.handed.load(std::memory_order_acquire) == done && FreeNextHandedRange()) {
    }
  }
}

// Waits until at most `inFlight` jobs are not yet written; true when it had to wait long for
// the writes themselves (a wait that a range's freeing took part in does not count: the thread
// keeps up, it was only busy with that range).
bool WaitUntilInFlight(uint32_t inFlight) {
  uint32_t written = lane.written.load(std::memory_order_acquire);
  if (lane.handedJobs - written <= inFlight) return false;
  const int64_t start = Now();
  const uint32_t freeings = lane.freeings.load(std::memory_order_relaxed);
  while (lane.handedJobs - written > inFlight) written = WaitForChange(lane.written, written);
  const bool freeing =
      (freeings & 1) != 0 || lane.freeings.load(std::memory_order_relaxed) != freeings;
  return !freeing && Now() - start > SlowNanoseconds;
}

}  // namespace

bool StartWriteBehind() {
  if (lane.running) return false;
  SetWayOutStep(WayOutStep::StopWriteBehind, StopWriteBehind);
  {
    ShortageReportOff refusalMeansNone;
    for (auto& buffer : lane.spare) {
      buffer.reset(new (std::nothrow) char[FileBufferSize]);
      if (!buffer) {
        for (auto& taken : lane.spare) taken.reset();
        return false;
      }
    }
  }
  lane.handedJobs = 0;
  lane.handed.store(0);
  lane.written.store(0);
  lane.failureNumber = 0;
  lane.failed.store(false);
  lane.stopping.store(false);
  lane.ending.store(false);
  lane.rangesClosed.store(true);
  lane.rangesHanded.store(0);
  lane.rangesFreed.store(0);
  lane.freeings.store(0);
  bool started = false;
  {
    AllSignalsBlocked blocked;  // so that none is ever handled on this thread
    started = StartOwnThread(lane.own, WriteBehindStackSize, RunWriteBehind, nullptr);
  }
  if (!started) {
    for (auto& buffer : lane.spare) buffer.reset();
    return false;
  }
  lane.running = true;
  // Without a thread of their own, the write-outs are started where the writes are made.
  static_cast<void>(StartWriteOuts());
  return true;
}

void EndWriteBehind() {
  if (!lane.running) return;
  static_cast<void>(WaitUntilInFlight(0));
  ForgetHandedRanges();
  lane.ending.store(true);
  lane.handed.fetch_add(1, std::memory_order_release);
  WakeWaiters(lane.handed);
  JoinOwnThread(lane.own);
  EndWriteOuts();
  lane.running = false;
  for (Job& job : lane.jobs) job = Job{};
  for (auto& buffer : lane.spare) buffer.reset();
}

bool WriteBehindFailed() { return lane.failed.load(std::memory_order_acquire); }

bool WriteBehindRunning() { return lane.running && !lane.stopping.load(); }

HandedWrite HandWriteOver(std::unique_ptr<char[]> bytes, uint32_t length, uint64_t at, int fd,
                          Placement placement, const std::source_location& where) {
  // The slot of this job held the job WriteBehindSlots before it: written once at most
  // WriteBehindSlots - 1 are in flight.
  const bool slow = WaitUntilInFlight(WriteBehindSlots - 1);
  const uint32_t number = lane.handedJobs;
  Job& job = lane.jobs[number % WriteBehindSlots];
  std::unique_ptr<char[]> back = std::move(job.bytes);
  if (!back) back = std::move(lane.spare[number % WriteBehindSlots]);
  job.bytes = std::move(bytes);
  job.length = length;
  job.at = at;
  job.fd = fd;
  job.placement = placement;
  job.where = where;
  lane.handedJobs = number + 1;
  if (lane.rangesClosed.load(std::memory_order_relaxed)) lane.rangesClosed.store(false);
  lane.handed.store(number + 1, std::memory_order_release);
  WakeWaiters(lane.handed);
  return HandedWrite{std::move(back), slow};
}

bool HandCacheFreeingOver(int fd, uint64_t offset, uint64_t length) {
  if (lane.rangesClosed.load(std::memory_order_relaxed) || !WriteBehindRunning()) return false;
  const uint32_t number = lane.rangesHanded.load(std::memory_order_relaxed);
  if (number - lane.rangesFreed.load(std::memory_order_acquire) >= CacheRanges) return false;
  lane.ranges[number % CacheRanges] = CachedRange{fd, offset, length};
  lane.rangesHanded.store(number + 1, std::memory_order_release);
  return true;
}

WriteBehindFailure SettleWritesBehind() {
  if (!lane.running) return {};
  static_cast<void>(WaitUntilInFlight(0));
  CloseHandedRanges(RestOfRanges::FreedHere);
  WriteBehindFailure failure{lane.failureNumber, lane.where};
  lane.failureNumber = 0;
  lane.failed.store(false);
  return failure;
}

void StopWriteBehind() {
  if (!lane.running) return;
  lane.stopping.store(true);
  // A write handed over but not begun never begins now (the thread marks itself busy before it
  // looks at the stop); one that runs is waited for. So with the write-outs.
  WaitWhileBusy(lane.busy);
  StopWriteOuts();
}

}  // namespace quilvex::platform
