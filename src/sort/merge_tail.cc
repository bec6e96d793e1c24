// The tail of the merges run ahead settled: each of its tasks waited for in the order of its
// merge, a failure of one's emptying reported from its own place; and the merge slots'
// bookkeeping.
#include "sort/merge_tail.h"

#include "platform/exit_chain.h"
#include "platform/failure_report.h"
#include "platform/worker_pool.h"
#include "shell/job_state.h"
#include "sort/task_numbers.h"

namespace quilvex {

uint32_t SlotOf(uint32_t number) {
  const KeyBufferPool& pool = Job().pool;
  for (uint32_t h = 0; h < pool.workerCount; ++h) {
    if (pool.ahead[h].inUse && pool.ahead[h].merge == number) return h;
  }
  return pool.workerCount;
}

void FreeSlot(uint32_t slot) {
  Job().pool.ahead[slot].inUse = false;
  platform::ClearTask(MergeTaskNumber(slot));
}

[[noreturn]] void ReportEmptyingFailure(uint32_t slot) {
  const platform::JobFailure failure = platform::FailureOfTask(MergeTaskNumber(slot));
  if (failure.failureNumber == 0) platform::ReportFailure(platform::FailureUnexpectedException);
  platform::ReportFailure(failure.failureNumber, failure.where);
}

void SettleTail() {
  KeyBufferPool& pool = Job().pool;
  while (pool.tailFirst < pool.tailEnd) {
    const uint32_t slot = SlotOf(pool.tailFirst);
    const uint32_t task = MergeTaskNumber(slot);
    platform::WaitForTaskEnd(task);
    ++pool.tailFirst;
    platform::KeepProvisionalFile(task);  // its run file is complete either way
    if (platform::TaskStateOf(task) == platform::TaskState::Failed) {
      // One thread reports this failure before the final merge begins: the output it leaves is
      // empty.
      pool.tailFirst = pool.tailEnd = 0;
      Job().output.file.EndDiversion(platform::DivertedBytes::Drop);
      ReportEmptyingFailure(slot);
    }
    FreeSlot(slot);
  }
  pool.tailFirst = pool.tailEnd = 0;
  Job().output.file.EndDiversion(platform::DivertedBytes::Keep);
}

void SettleTailIfEnded() {
  const KeyBufferPool& pool = Job().pool;
  if (pool.tailFirst == pool.tailEnd) return;
  for (uint32_t merge = pool.tailFirst; merge < pool.tailEnd; ++merge) {
    if (platform::TaskStateOf(MergeTaskNumber(SlotOf(merge))) == platform::TaskState::Running)
      return;
  }
  SettleTail();
}

void SettleFinalMergeWork() {
  SettleTail();
  Job().output.file.EndWriteBehind();
}

void EndFinalMerge() {
  SettleTail();
  platform::SetStepBeforeWayOut(nullptr);
  platform::GuardProvisionalFiles(platform::ProvisionalGuard::Off);
}

}  // namespace quilvex
