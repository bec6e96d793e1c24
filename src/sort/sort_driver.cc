// The sort driver: installs the break guard, prepares dBASE and fixed-length input, sizes the
// key buffer pool from the largest free block, runs pass 1 (key records into the buffers,
// every full pool merged into a new run file, on the worker pool where the run has one) and
// hands over to pass 2.
#include "sort/sort_driver.h"

#include <algorithm>
#include <new>

#include "input/dbase_input.h"
#include "input/fixed_input.h"
#include "input/terminated_reader.h"
#include "keys/key_builder.h"
#include "keys/key_record.h"
#include "keys/key_sort.h"
#include "keys/text_key_plan.h"
#include "platform/exit_chain.h"
#include "platform/file_buffers.h"
#include "platform/memory.h"
#include "platform/reader_gone.h"
#include "platform/writeback_budget.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/full_pool_merge.h"
#include "sort/handed_sort.h"
#include "sort/merge.h"
#include "sort/merge_ahead.h"
#include "sort/pass2.h"
#include "sort/record_output.h"
#include "sort/run_files.h"
#include "sort/sort_workers.h"

namespace quilvex {

namespace {

constexpr uint32_t KeptBackBytes = 32768;
constexpr uint32_t ReckonedBufferBytes = 65536;

// Allocates the key buffers of the pool; false when one is refused.
bool AllocateKeyBuffers(KeyBufferPool& pool, uint32_t bytes) {
  platform::ShortageReportOff refusalIsError10;
  for (uint32_t k = 1; k <= pool.bufferCount; ++k) {
    pool.buffers[k].reset(new (std::nothrow) uint8_t[bytes]);
    if (!pool.buffers[k]) return false;
  }
  return true;
}

// A record has just been counted in the current buffer: a full buffer is sorted, and a full
// pool becomes a new run file. A buffer before the pool's last is sorted on the worker pool
// where the run has one, while the next one fills.
void ApplyFullBufferRule() {
  KeyBufferPool& pool = Job().pool;
  if (pool.bufferFill[pool.currentBuffer] != pool.recordsPerBuffer) return;
  SettleHandedSorts(Settle::Ended);
  if (pool.currentBuffer < pool.bufferCount &&
      HandSortOver(pool.buffers[pool.currentBuffer].get(), pool.bufferFill[pool.currentBuffer])) {
    ++pool.currentBuffer;
    pool.bufferFill[pool.currentBuffer] = 0;
    return;  // "Creating Keys... " follows when the sort is settled
  }
  SettleHandedSorts(Settle::All);
  ShowProgress("Sorting Keys...  ");
  SortKeyBuffer(pool.buffers[pool.currentBuffer].get(), pool.bufferFill[pool.currentBuffer],
                SortOrder::Key);
  if (pool.currentBuffer < pool.bufferCount) {
    ++pool.currentBuffer;
    pool.bufferFill[pool.currentBuffer] = 0;
  } else {
    MergeFullPool();
    pool.currentBuffer = 1;
    for (uint32_t k = 1; k <= pool.bufferCount; ++k) pool.bufferFill[k] = 0;
  }
  ShowProgress("Creating Keys... ");
}

void BuildAndCount(uint8_t fileIndex) {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  const uint32_t slot = pool.bufferFill[pool.currentBuffer] * job.sort.keyRecordLength;
  BuildKeyRecord(fileIndex, pool.buffers[pool.currentBuffer].get() + slot);
  ++pool.bufferFill[pool.currentBuffer];
  ApplyFullBufferRule();
}

// Terminated records cut by position: each record is taken where it lies (in the input's
// mapping where it shows the whole record) and its key record built there by the job's plan,
// the same key records in the same order as BuildAndCount builds from the IoBuffer.
void ReadRecordsInPlace(uint8_t fileIndex, const TextKeyPlan& plan) {
  JobState& job = Job();
  SortState& sort = job.sort;
  KeyBufferPool& pool = job.pool;
  RecordInPlace record;
  while ((record = ReadTerminatedRecordInPlace(record)).length > 0) {
    sort.recordLength = record.length;
    const uint32_t slot = pool.bufferFill[pool.currentBuffer] * sort.keyRecordLength;
    BuildTextKeyRecord(plan, record.bytes, record.length, fileIndex, sort.recordLocator,
                       pool.buffers[pool.currentBuffer].get() + slot);
    sort.recordLocator += record.length;
    if (++pool.bufferFill[pool.currentBuffer] == pool.recordsPerBuffer) ApplyFullBufferRule();
  }
  sort.recordLength = 0;
}

void ReadInputFile(uint8_t fileIndex) {
  JobState& job = Job();
  SortState& sort = job.sort;
  sort.currentFile = fileIndex;
  sort.recordLocator = 0;
  sort.ioBufferCount = 0;
  sort.recordLength = 0;
  if (job.format.fixedLength == 0) {
    // The pool is sized by now, so the mapping takes no memory the sizing counted on.
    job.inputFiles.entries[fileIndex].file.ReadThroughMapping();
    if (const auto plan = TextKeyPlanFor(job.keySpec, job.format, sort.locatorWidth)) {
      ReadRecordsInPlace(fileIndex, *plan);
      return;
    }
    while ((sort.recordLength = ReadTerminatedRecord(sort.recordLength)) > 0) {
      BuildAndCount(fileIndex);
    }
  } else {
    for (sort.recordNumber = 1; FixedRecordAvailable(); ++sort.recordNumber) {
      BuildAndCount(fileIndex);
    }
  }
}

// Every way out of pass 1 that is not a signal first takes over what the pool's tasks hold, in
// the order one thread does it: the full pool merged in slot 0, then the buffers sorted since.
void TakeOverPassOneWork() {
  TakeOverFullPoolMerge();
  SettleHandedSorts(Settle::All);
}

void RunPass1() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;

  PrintLine("Pass 1: Input and Sorting:  ");
  PrintInRowAbove(ProgressColumn, "Creating Keys... ");
  StartFullPoolMerges();
  platform::SetStepBeforeWayOut(TakeOverPassOneWork);
  for (uint8_t i = 1; i <= job.inputFiles.count; ++i) ReadInputFile(i);
  TakeOverPassOneWork();
  platform::SetStepBeforeWayOut(nullptr);
  EndFullPoolMerges();

  ShowProgress("Final Sorting... ");
  if (pool.bufferFill[pool.currentBuffer] > 0) {
    SortKeyBuffer(pool.buffers[pool.currentBuffer].get(), pool.bufferFill[pool.currentBuffer],
                  SortOrder::Key);
  }
  // Once a run file exists every key record goes to the run files, even when none is left.
  if (pool.runCount > 0) MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);
  if (job.format.dbaseInput) CopyDbaseHeader();
  PrintLine(" ");
  PrintInRowAbove(FirstPassCompleteColumn, "First pass complete.");
}

// The worker pool ended and its memory given back: the sort runs on one thread.
void GiveBackWorkers() {
  EndSortWorkers();
  GiveBackHandedSorts();
  GiveBackMergeSlots();
}

}  // namespace

uint32_t FileBuffersOfTheSort(uint32_t inputFiles) { return inputFiles + 2; }

uint64_t LargestInputSize() {
  const InputFileTable& inputs = Job().inputFiles;
  uint64_t largest = 0;
  for (uint32_t i = 1; i <= inputs.count; ++i) {
    largest = std::max(largest, inputs.entries[i].file.Size());
  }
  return largest;
}

// The file layer's buffers are taken first, as the IoBuffer and the BatchBuffer were at
// start-up; the largest block is measured after them and the rule applied to it as it is.
// So a run that gets its buffers never fails for want of memory later on.
void SizeKeyBufferPool() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  platform::MeasureWritebackBudget();
  platform::ReserveFileBuffers(FileBuffersOfTheSort(job.inputFiles.count));
  const uint32_t largest =
      platform::LargestAllocatableBlock(KeptBackBytes + MaxKeyBuffers * ReckonedBufferBytes);
  pool.bufferCount = BufferCountForBlock(largest);
  if (pool.bufferCount < 2) AbortRun(ErrInsufficientMemory);
  // The worker pool's memory (the merge slots' buffers, a sort work area per worker, the
  // stacks) is taken now, and kept only when the pool comes out as it was measured without it:
  // otherwise the sort runs on one thread. The sorts of pass 1's buffers go to the pool where
  // it has two workers or more (in pass 1 only slot 0 merges; the others are free for them).
  if (const uint32_t workers = PrepareMergeSlots(); workers > 0) {
    if (workers >= 2 && !PrepareHandedSorts(workers)) GiveBackHandedSorts();
    bool kept = StartSortWorkers(workers);
    if (kept) {
      const uint32_t again =
          platform::LargestAllocatableBlock(KeptBackBytes + MaxKeyBuffers * ReckonedBufferBytes);
      kept = BufferCountForBlock(again) == pool.bufferCount;
    }
    if (!kept) GiveBackWorkers();
  }
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  pool.recordsPerBuffer = KeyBufferLimit / keyRecordLength;
  if (!AllocateKeyBuffers(pool, keyRecordLength * pool.recordsPerBuffer)) {
    if (pool.workerCount == 0) AbortRun(ErrInsufficientMemory);
    GiveBackWorkers();  // what the pool holds is never what a run lacks
    if (!AllocateKeyBuffers(pool, keyRecordLength * pool.recordsPerBuffer)) {
      AbortRun(ErrInsufficientMemory);
    }
  }
}

uint8_t BufferCountForBlock(uint32_t largestBlock) {
  if (largestBlock < KeptBackBytes) return 0;
  const uint32_t count = (largestBlock - KeptBackBytes) / ReckonedBufferBytes;
  return static_cast<uint8_t>(count > MaxKeyBuffers ? MaxKeyBuffers : count);
}

void SortDriver() {
  JobState& job = Job();
  InstallBreakGuard();
  // Only the sort writes the destination: a reader of it that goes away from here on ends the
  // run as a filter ends, and the run files go with it.
  platform::SetStepWhenReaderGone(EraseRunFilesLeft);
  job.format.dbaseHeaderLength = 0;
  if (job.format.dbaseInput) PrepareDbaseInput();
  job.sort.locatorWidth = LocatorWidthFor(LargestInputSize());
  ComputeKeyRecordLength();
  job.sort.batchCapacity = BatchCapacityFor(job.format.fixedLength, job.sort.keyRecordLength);
  job.sort.batchFill = 0;

  SizeKeyBufferPool();
  KeyBufferPool& pool = job.pool;
  for (uint32_t k = 1; k <= MaxKeyBuffers; ++k) pool.bufferFill[k] = 0;
  pool.currentBuffer = 1;
  pool.runCount = 0;
  pool.writingRun = 0;
  pool.stampFile.Close();

  RunPass1();
  RunPass2();
}

}  // namespace quilvex
