// The merges of pass 1's full pools on helper 0, handed over and taken over in order.
#include "sort/full_pool_merge.h"

#include <string>
#include <utility>

#include "platform/helper_threads.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "sort/run_files.h"

namespace quilvex {

namespace {

// The helper that merges the full pools: one merge at a time keeps ahead of the input, which
// takes far longer to read and cut into key records than its merge takes.
constexpr uint32_t PoolHelper = 0;

bool MergeHandedOver() {
  const KeyBufferPool& pool = Job().pool;
  return pool.helperCount > 0 && pool.ahead[PoolHelper].mergesFullPool;
}

// The pool's key buffers (1..currentBuffer, with their fills) and the helper's (1..count)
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
  if (Job().pool.helperCount == 0) return;
  platform::GuardProvisionalFiles(platform::ProvisionalGuard::On);
}

void MergeFullPool() {
  KeyBufferPool& pool = Job().pool;
  if (pool.helperCount == 0) {
    MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);
    return;
  }
  TakeOverFullPoolMerge();  // the helper is needed again
  HeadMergeIntoRunFile(MergeFrom::KeyBuffers);
  MergeAhead& merge = pool.ahead[PoolHelper];
  const std::string name = RunFileName(pool.runCount);
  if (merge.runHandles[0].CreateNew(name) != platform::Creation::Created) {
    // The name is taken (or the creation refused): the merge runs here, exactly as always.
    CreateRunFile(pool.runHandles[0], pool.runCount);
    MergeSources(MergeInto::RunFile, MergeFrom::KeyBuffers);
    return;
  }
  merge.outputStamp = platform::FileStamp{merge.runHandles[0].Identity()};
  platform::NoteProvisionalFile(PoolHelper, name, merge.outputStamp.identity);
  merge.outputRun = pool.runCount;
  ExchangeBuffers(merge);
  merge.mergesFullPool = true;
  platform::PostHelperJob(PoolHelper);
}

void TakeOverFullPoolMerge() {
  if (!MergeHandedOver()) return;
  KeyBufferPool& pool = Job().pool;
  MergeAhead& merge = pool.ahead[PoolHelper];
  // A merge the helper has not begun (its core taken by other work) is never waited for: the
  // program's thread runs the helper's job itself, with the same calls.
  if (platform::ClaimHelperJob(PoolHelper)) {
    platform::RunClaimedJobHere(PoolHelper);
  } else {
    platform::WaitForHelperJobEnd(PoolHelper);
  }
  const bool failed = platform::JobStateOf(PoolHelper) == platform::HelperJobState::Failed;
  merge.mergesFullPool = false;
  platform::ClearHelperJob(PoolHelper);
  if (!failed) {
    KeepRunStamp(merge.outputRun, merge.outputStamp);
    platform::KeepProvisionalFile(PoolHelper);
    return;
  }
  // It runs again here, from the buffers the helper only read and from the places it runs
  // from on one thread: a real failure is reported as there, and a passing one leaves its run
  // file as written here. The pool's own buffers wait meanwhile in the helper's place.
  platform::EraseProvisionalFile(PoolHelper);
  const std::string shown(ShownProgress());
  ShowProgress("Merging Keys...  ");
  CreateRunFile(pool.runHandles[0], merge.outputRun);
  ExchangeBuffers(merge);
  MergeSources(MergeInto::RunFile, MergeFrom::KeyBuffers);
  ExchangeBuffers(merge);
  ShowProgress(shown);
}

void EndFullPoolMerges() {
  if (Job().pool.helperCount == 0) return;
  TakeOverFullPoolMerge();
  platform::GuardProvisionalFiles(platform::ProvisionalGuard::Off);
}

}  // namespace quilvex
