// The sorts of pass 1's full key buffers handed to the handoff thread, and their settling.
#include "sort/handed_sort.h"

#include <algorithm>
#include <new>

#include "keys/key_sort.h"
#include "platform/handoff_thread.h"
#include "platform/memory.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// A handoff thread has the sorts of at most MaxKeyBuffers - 1 buffers pending.
static_assert(MaxKeyBuffers - 1 <= platform::MaxPendingHandedJobs);

// The job a thread runs: the sort of what it was handed, in its own work areas (the program's
// thread, which runs a sort that no handoff thread has begun, in those of its own sorts: the same
// size, so the same verdict on the range stack).
void SortHandedBuffer(void* context, uint32_t thread, uint32_t job) {
  HandedSort& sort = *static_cast<HandedSort*>(context);
  HandedBuffer& handed = sort.ring[job % MaxKeyBuffers];
  KeySortArea& area = thread == platform::ProgramThread ? *sort.programAreas : *sort.areas[thread];
  handed.rangesOverflowed = SortKeyRecords(handed.buffer, handed.count, SortOrder::Key, sort.length,
                                           sort.locatorWidth, area)
                                .rangesOverflowed;
}

}  // namespace

bool PrepareHandedSorts(uint32_t threads) {
  HandedSort& sort = Job().pool.handedSort;
  static_assert(MaxSortThreads <= platform::MaxHandoffThreads);
  threads = std::min(threads, MaxSortThreads);
  if (threads == 0) return false;
  bool taken = true;
  {
    platform::ShortageReportOff refusalMeansOneThread;
    for (uint32_t t = 0; taken && t < threads; ++t) {
      sort.areas[t].reset(new (std::nothrow) KeySortArea);
      taken = sort.areas[t] != nullptr;
    }
  }
  // Fixed for the run once the key record length is known, and set before the threads start.
  sort.length = Job().sort.keyRecordLength;
  sort.locatorWidth = Job().sort.locatorWidth;
  sort.programAreas = &Job().keySort;
  if (!taken || !platform::StartHandoffThreads(threads, SortHandedBuffer, &sort)) {
    for (auto& area : sort.areas) area.reset();
    return false;
  }
  sort.threads = threads;
  sort.handedJobs = 0;
  sort.settledJobs = 0;
  return true;
}

void GiveBackHandedSorts() {
  HandedSort& sort = Job().pool.handedSort;
  platform::EndHandoffThreads();
  for (auto& area : sort.areas) area.reset();
  sort.threads = 0;
  sort.handedJobs = 0;
  sort.settledJobs = 0;
}

bool HandSortOver(uint8_t* buffer, uint32_t count) {
  JobState& job = Job();
  HandedSort& sort = job.pool.handedSort;
  const uint32_t pending = sort.handedJobs - sort.settledJobs;
  if (sort.threads == 0 || pending + 1 >= MaxKeyBuffers) return false;
  if (pending == 0) ShowProgress("Sorting Keys...  ");
  HandedBuffer& handed = sort.ring[(sort.handedJobs + 1) % MaxKeyBuffers];
  handed.buffer = buffer;
  handed.count = count;
  handed.rangesOverflowed = false;
  sort.handedJobs = platform::HandJobOver();
  return true;
}

void SettleHandedSorts(Settle which) {
  HandedSort& sort = Job().pool.handedSort;
  while (sort.settledJobs < sort.handedJobs) {
    const uint32_t job = sort.settledJobs + 1;
    if (which == Settle::Ended && !platform::HandedJobEnded(job)) return;
    platform::WaitForHandedJob(job);
    sort.settledJobs = job;
    if (sort.ring[job % MaxKeyBuffers].rangesOverflowed) {
      // The sorts after it never happen on one thread: none is shown or settled any more.
      sort.settledJobs = sort.handedJobs;
      AbortRun(ErrInsufficientMemory);
    }
    ShowProgress("Creating Keys... ");
    // The next one's text, in its place after this one's.
    if (sort.settledJobs < sort.handedJobs) ShowProgress("Sorting Keys...  ");
  }
}

}  // namespace quilvex
