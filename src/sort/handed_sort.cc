// The sorts of pass 1's full key buffers posted to the worker pool, and their settling.
#include "sort/handed_sort.h"

#include <algorithm>
#include <new>

#include "keys/key_sort.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/task_numbers.h"

namespace quilvex {

namespace {

// The most sorts on the workers at once: every one pending (a machine whose cores other work
// takes at the start has no workers at all). A limit of two cost the quiet application-log job
// 12 %: a worker done with its sort then waited for the program's thread to post the next one.
constexpr uint32_t MaxSortsOnWorkers = MaxKeyBuffers - 1;

// Posts the sorts handed over and not yet posted while fewer than MaxSortsOnWorkers are posted and
// not settled.
void PostWaitingSorts(HandedSort& sort) {
  while (sort.postedJobs < sort.handedJobs &&
         sort.postedJobs - sort.settledJobs < MaxSortsOnWorkers) {
    ++sort.postedJobs;
    platform::PostTask(SortTaskNumber(sort.postedJobs % MaxKeyBuffers));
  }
}

}  // namespace

// In its worker's own work area (the program's thread, which runs a sort that no worker has
// begun, in that of its own sorts: the same size, so the same verdict on the range stack).
void SortHandedBuffer(uint32_t ringSlot, uint32_t worker) {
  HandedSort& sort = HandedSortRecord();
  HandedBuffer& handed = sort.ring[ringSlot];
  KeySortArea& area = worker == platform::ProgramThread ? *sort.programAreas : *sort.areas[worker];
  handed.rangesOverflowed = SortKeyRecords(handed.buffer, handed.count, SortOrder::Key, sort.length,
                                           sort.locatorWidth, area)
                                .rangesOverflowed;
}

bool PrepareHandedSorts(uint32_t workers) {
  HandedSort& sort = Job().pool.handedSort;
  workers = std::min(workers, MaxMergeSlots);
  if (workers == 0) return false;
  bool taken = true;
  {
    platform::ShortageReportOff refusalMeansOneThread;
    for (uint32_t w = 0; taken && w < workers; ++w) {
      sort.areas[w].reset(new (std::nothrow) KeySortArea);
      taken = sort.areas[w] != nullptr;
    }
  }
  if (!taken) {
    for (auto& area : sort.areas) area.reset();
    return false;
  }
  // Fixed for the run once the key record length is known, and set before the workers start.
  sort.length = Job().sort.keyRecordLength;
  sort.locatorWidth = Job().sort.locatorWidth;
  sort.programAreas = &Job().keySort;
  sort.on = true;
  sort.handedJobs = 0;
  sort.postedJobs = 0;
  sort.settledJobs = 0;
  return true;
}

void GiveBackHandedSorts() {
  HandedSort& sort = Job().pool.handedSort;
  for (auto& area : sort.areas) area.reset();
  sort.on = false;
  sort.handedJobs = 0;
  sort.postedJobs = 0;
  sort.settledJobs = 0;
}

bool HandSortOver(uint8_t* buffer, uint32_t count) {
  JobState& job = Job();
  HandedSort& sort = job.pool.handedSort;
  // At most MaxKeyBuffers - 1 sorts pending, each in a ring slot of its own.
  const uint32_t pending = sort.handedJobs - sort.settledJobs;
  if (!sort.on || job.pool.workerCount == 0 || pending + 1 >= MaxKeyBuffers) return false;
  if (pending == 0) ShowProgress("Sorting Keys...  ");
  const uint32_t ringSlot = (sort.handedJobs + 1) % MaxKeyBuffers;
  HandedBuffer& handed = sort.ring[ringSlot];
  handed.buffer = buffer;
  handed.count = count;
  handed.rangesOverflowed = false;
  ++sort.handedJobs;
  PostWaitingSorts(sort);
  return true;
}

void SettleHandedSorts(Settle which) {
  HandedSort& sort = Job().pool.handedSort;
  while (sort.settledJobs < sort.handedJobs) {
    const uint32_t job = sort.settledJobs + 1;
    const uint32_t task = SortTaskNumber(job % MaxKeyBuffers);
    if (job > sort.postedJobs) {
      // Never posted: it runs here, in its turn, as the task would.
      if (which == Settle::Ended) return;
      sort.postedJobs = job;
      PostWaitingSorts(sort);  // the next ones meanwhile on the workers
      SortHandedBuffer(job % MaxKeyBuffers, platform::ProgramThread);
    } else if (platform::TaskStateOf(task) == platform::TaskState::Running) {
      if (which == Settle::Ended) return;
      // A sort no worker has begun is never waited for: it runs here, in its turn.
      if (platform::ClaimTask(task)) {
        platform::RunClaimedTaskHere(task);
      } else {
        platform::WaitForTaskEnd(task);
      }
    }
    platform::ClearTask(task);
    sort.settledJobs = job;
    if (sort.ring[job % MaxKeyBuffers].rangesOverflowed) {
      // The sorts after it never happen on one thread: none is shown or settled any more.
      sort.settledJobs = sort.handedJobs;
      AbortRun(ErrInsufficientMemory);
    }
    PostWaitingSorts(sort);
    ShowProgress("Creating Keys... ");
    // The next one's text, in its place after this one's.
    if (sort.settledJobs < sort.handedJobs) ShowProgress("Sorting Keys...  ");
  }
}

}  // namespace quilvex
