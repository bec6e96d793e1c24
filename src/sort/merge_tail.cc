// The tail of the merges run ahead settled: each of its helpers waited for in the order of its
// merge, a failure of one's emptying reported from its own place; and the helpers' bookkeeping.
#include "sort/merge_tail.h"

#include "platform/exit_chain.h"
#include "platform/failure_report.h"
#include "platform/helper_threads.h"
#include "shell/job_state.h"

namespace quilvex {

uint32_t HelperOf(uint32_t number) {
  const KeyBufferPool& pool = Job().pool;
  for (uint32_t h = 0; h < pool.helperCount; ++h) {
    if (pool.ahead[h].inUse && pool.ahead[h].merge == number) return h;
  }
  return pool.helperCount;
}

void FreeHelper(uint32_t helper) {
  Job().pool.ahead[helper].inUse = false;
  platform::ClearHelperJob(helper);
}

[[noreturn]] void ReportEmptyingFailure(uint32_t helper) {
  const platform::JobFailure failure = platform::FailureOfJob(helper);
  if (failure.failureNumber == 0) platform::ReportFailure(platform::FailureUnexpectedException);
  platform::ReportFailure(failure.failureNumber, failure.where);
}

void SettleTail() {
  KeyBufferPool& pool = Job().pool;
  while (pool.tailFirst < pool.tailEnd) {
    const uint32_t helper = HelperOf(pool.tailFirst);
    platform::WaitForHelperJobEnd(helper);
    ++pool.tailFirst;
    platform::KeepProvisionalFile(helper);  // its run file is complete either way
    if (platform::JobStateOf(helper) == platform::HelperJobState::Failed) {
      // One thread reports this failure before the final merge begins: the output it leaves is
      // empty.
      pool.tailFirst = pool.tailEnd = 0;
      Job().output.file.EndDiversion(platform::DivertedBytes::Drop);
      ReportEmptyingFailure(helper);
    }
    FreeHelper(helper);
  }
  pool.tailFirst = pool.tailEnd = 0;
  Job().output.file.EndDiversion(platform::DivertedBytes::Keep);
}

void SettleTailIfEnded() {
  const KeyBufferPool& pool = Job().pool;
  if (pool.tailFirst == pool.tailEnd) return;
  for (uint32_t merge = pool.tailFirst; merge < pool.tailEnd; ++merge) {
    if (platform::JobStateOf(HelperOf(merge)) == platform::HelperJobState::Running) return;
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
