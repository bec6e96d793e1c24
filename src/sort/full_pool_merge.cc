// The merges of pass 1's full pools in merge slot 0, handed over and taken over in order.
#include "sort/full_pool_merge.h"

#include <string>
#include <utility>

#include "platform/worker_pool.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "sort/run_files.h"
#include "sort/task_numbers.h"

namespace quilvex {

namespace {

// The slot that merges the full pools: one merge at a time keeps ahead of the input, which
// takes far longer to read and cut into key records than its merge takes.
constexpr uint32_t PoolSlot = 0;
constexpr uint32_t PoolTask = MergeTaskNumber(PoolSlot);

bool MergeHandedOver() {
  const KeyBufferPool& pool = Job().pool;
  return pool.workerCount > 0 && pool.ahead[PoolSlot].mergesFullPool;
}

// The pool's key buffers (1..currentBuffer, with their fills) and the slot's (1..count)
// change places; the pool's become empty buffers of the same size, as after a merge.
void ExchangeBuffers(MergeAhead& merge) {
  KeyBufferPool& pool = Job().pool;
  const uint32_t poolCount = pool.currentBuffer;
  const uint32_t handedCount = merge.count;
  for (uint32_t k = 1; k <= pool.bufferCount; ++k) {
    std::swap(pool.buffers[k], merge.buffers[k]);
    std::swap(pool.bufferFill[k], merge.bufferFill[k]);
  }
  merge.count = poolCount;
  pool.currentBuffer = static_cast<uint8_t>(handedCount);
}

}  // namespace

void StartFullPoolMerges() {
  if (Job().pool.workerCount == 0) return;
  platform::GuardProvisionalFiles(platform::ProvisionalGuard::On);
}

void MergeFullPool() {
  KeyBufferPool& pool = Job().pool;
  if (pool.workerCount == 0) {
    MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);
    return;
  }
  TakeOverFullPoolMerge();  // the slot is needed again
  HeadMergeIntoRunFile(MergeFrom::KeyBuffers);
  MergeAhead& merge = pool.ahead[PoolSlot];
  const std::string name = RunFileName(pool.runCount);
  if (merge.runHandles[0].CreateNew(name) != platform::Creation::Created) {
    // The name is taken (or the creation refused): the merge runs here, exactly as always.
    CreateRunFile(pool.runHandles[0], pool.runCount);
    MergeSources(MergeInto::RunFile, MergeFrom::KeyBuffers);
    return;
  }
  merge.outputStamp = platform::FileStamp{merge.runHandles[0].Identity()};
  platform::NoteProvisionalFile(PoolTask, name, merge.outputStamp.identity);
  merge.outputRun = pool.runCount;
  ExchangeBuffers(merge);
  merge.mergesFullPool = true;
  platform::PostTask(PoolTask);
}

void TakeOverFullPoolMerge() {
  if (!MergeHandedOver()) return;
  KeyBufferPool& pool = Job().pool;
  MergeAhead& merge = pool.ahead[PoolSlot];
  // A merge no worker has begun (their cores taken by other work) is never waited for: the
  // program's thread runs the task itself, with the same calls.
  if (platform::ClaimTask(PoolTask)) {
    platform::RunClaimedTaskHere(PoolTask);
  } else {
    platform::WaitForTaskEnd(PoolTask);
  }
  const bool failed = platform::TaskStateOf(PoolTask) == platform::TaskState::Failed;
  merge.mergesFullPool = false;
  platform::ClearTask(PoolTask);
  if (!failed) {
    KeepRunStamp(merge.outputRun, merge.outputStamp);
    platform::KeepProvisionalFile(PoolTask);
    return;
  }
  // It runs again here, from the buffers the task only read and from the places it runs
  // from on one thread: a real failure is reported as there, and a passing one leaves its run
  // file as written here. The pool's own buffers wait meanwhile in the slot's place.
  platform::EraseProvisionalFile(PoolTask);
  const std::string shown(ShownProgress());
  ShowProgress("Merging Keys...  ");
  CreateRunFile(pool.runHandles[0], merge.outputRun);
  ExchangeBuffers(merge);
  MergeSources(MergeInto::RunFile, MergeFrom::KeyBuffers);
  ExchangeBuffers(merge);
  ShowProgress(shown);
}

void EndFullPoolMerges() {
  if (Job().pool.workerCount == 0) return;
  TakeOverFullPoolMerge();
  platform::GuardProvisionalFiles(platform::ProvisionalGuard::Off);
}

}  // namespace quilvex
