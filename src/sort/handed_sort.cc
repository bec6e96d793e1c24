// The sorts of pass 1's full key buffers handed to the handoff thread, and their settling.
#include "sort/handed_sort.h"

#include <new>

#include "keys/key_sort.h"
#include "platform/handoff_thread.h"
#include "platform/memory.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// The job the thread runs: the sort of what it was handed, in its own work areas.
void SortHandedBuffer(void* context) {
  HandedSort& sort = *static_cast<HandedSort*>(context);
  sort.rangesOverflowed = SortKeyRecords(sort.buffer, sort.count, SortOrder::Key, sort.length,
                                         sort.locatorWidth, *sort.area)
                              .rangesOverflowed;
}

}  // namespace

bool PrepareHandedSorts() {
  HandedSort& sort = Job().pool.handedSort;
  {
    platform::ShortageReportOff refusalMeansOneThread;
    sort.area.reset(new (std::nothrow) KeySortArea);
  }
  if (!sort.area) return false;
  if (!platform::StartHandoffThread(SortHandedBuffer, &sort)) {
    sort.area.reset();
    return false;
  }
  sort.handed = false;
  return true;
}

void GiveBackHandedSorts() {
  HandedSort& sort = Job().pool.handedSort;
  platform::EndHandoffThread();
  sort.area.reset();
  sort.handed = false;
}

bool HandSortOver(uint8_t* buffer, uint32_t count) {
  JobState& job = Job();
  HandedSort& sort = job.pool.handedSort;
  if (!sort.area || sort.handed) return false;
  sort.buffer = buffer;
  sort.count = count;
  sort.length = job.sort.keyRecordLength;
  sort.locatorWidth = job.sort.locatorWidth;
  sort.rangesOverflowed = false;
  sort.handed = true;
  platform::HandJobOver();
  return true;
}

void SettleHandedSort() {
  HandedSort& sort = Job().pool.handedSort;
  if (!sort.handed) return;
  platform::WaitForHandedJob();
  sort.handed = false;
  if (sort.rangesOverflowed) AbortRun(ErrInsufficientMemory);
  ShowProgress("Creating Keys... ");
}

}  // namespace quilvex
