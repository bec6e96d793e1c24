// The sort driver: installs the break guard, prepares dBASE and fixed-length input, sizes the
// key buffer pool from the largest free block, runs pass 1 (key records into the buffers,
// every full pool merged into a new run file) and hands over to pass 2.
#include "sort/sort_driver.h"

#include <new>

#include "input/dbase_input.h"
#include "input/fixed_input.h"
#include "input/terminated_reader.h"
#include "keys/key_builder.h"
#include "keys/key_sort.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "shell/abort.h"
#include "shell/command_line.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "sort/pass2.h"
#include "sort/record_output.h"

namespace quilvex {

namespace {

constexpr uint32_t KeptBackBytes = 32768;
constexpr uint32_t ReckonedBufferBytes = 65536;
// Each data file gets its read or write buffer of 64 KB from the file layer at its first
// transfer, which comes after the pool is sized.
constexpr uint32_t FileBufferBytes = platform::FileBufferSize;

// The file buffers the sort will still need: one per input file, the output, the run file
// being written and the eight run files a merge can read.
uint32_t FileBufferReserve(uint32_t inputFiles) {
  return (inputFiles + 2 + MaxKeyBuffers) * FileBufferBytes;
}

// The pool is sized from what is left once the file buffers are set aside, so that a run that
// gets its buffers never fails for want of memory later on.
void SizeKeyBufferPool() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  const uint32_t reserve = FileBufferReserve(job.inputFiles.count);
  const uint32_t largest = platform::LargestAllocatableBlock(
      KeptBackBytes + MaxKeyBuffers * ReckonedBufferBytes + reserve);
  pool.bufferCount = BufferCountForBlock(largest > reserve ? largest - reserve : 0);
  if (pool.bufferCount < 2) AbortRun(ErrInsufficientMemory);
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  pool.recordsPerBuffer = KeyBufferLimit / keyRecordLength;
  const uint32_t bytes = keyRecordLength * pool.recordsPerBuffer;
  for (uint32_t k = 1; k <= pool.bufferCount; ++k) {
    pool.buffers[k].reset(new (std::nothrow) uint8_t[bytes]);
    if (!pool.buffers[k]) AbortRun(ErrInsufficientMemory);
  }
}

// A record has just been counted in the current buffer: a full buffer is sorted, and a full
// pool becomes a new run file.
void ApplyFullBufferRule() {
  KeyBufferPool& pool = Job().pool;
  if (pool.bufferFill[pool.currentBuffer] != pool.recordsPerBuffer) return;
  ShowProgress("Sorting Keys...  ");
  SortKeyBuffer(pool.buffers[pool.currentBuffer].get(), pool.bufferFill[pool.currentBuffer]);
  if (pool.currentBuffer < pool.bufferCount) {
    ++pool.currentBuffer;
    pool.bufferFill[pool.currentBuffer] = 0;
  } else {
    MergeKeyRecords(false, false);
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

void ReadInputFile(uint8_t fileIndex) {
  JobState& job = Job();
  SortState& sort = job.sort;
  sort.currentFile = fileIndex;
  sort.recordLocator = 0;
  sort.ioBufferCount = 0;
  sort.recordLength = 0;
  if (job.format.fixedLength == 0) {
    while (ReadTerminatedRecord(sort.recordLength)) BuildAndCount(fileIndex);
  } else {
    for (sort.recordNumber = 1; FixedRecordAvailable(); ++sort.recordNumber) {
      BuildAndCount(fileIndex);
    }
  }
}

void RunPass1() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;

  PrintLine("Pass 1: Input and Sorting:  ");
  platform::ConsoleMoveToColumnOfRowAbove(29);
  platform::ConsoleWrite("Creating Keys... ");
  for (uint8_t i = 1; i <= job.inputFiles.count; ++i) ReadInputFile(i);

  ShowProgress("Final Sorting... ");
  if (pool.bufferFill[pool.currentBuffer] > 0) {
    SortKeyBuffer(pool.buffers[pool.currentBuffer].get(), pool.bufferFill[pool.currentBuffer]);
  }
  // Once a run file exists every key record goes to the run files, even when none is left.
  if (pool.runCount > 0) MergeKeyRecords(false, false);
  if (job.format.dbaseInput) CopyDbaseHeader();
  PrintLine(" ");
  platform::ConsoleMoveToColumnOfRowAbove(28);
  platform::ConsoleWrite("First pass complete.");
}

}  // namespace

uint8_t BufferCountForBlock(uint32_t largestBlock) {
  if (largestBlock < KeptBackBytes) return 0;
  const uint32_t count = (largestBlock - KeptBackBytes) / ReckonedBufferBytes;
  return static_cast<uint8_t>(count > MaxKeyBuffers ? MaxKeyBuffers : count);
}

void ShowProgress(const std::string& text) {
  PrintLine(" ");
  platform::ConsoleMoveToColumnOfRowAbove(29);
  platform::ConsoleWrite(text);
}

void SortDriver() {
  JobState& job = Job();
  InstallBreakGuard();
  job.format.dbaseHeaderLength = 0;
  if (job.format.dbaseInput) PrepareDbaseInput();
  if (job.format.fixedLength > 0 || job.format.dbaseInput) CheckFixedInputSizes();
  ComputeKeyRecordLength();
  job.sort.batchCapacity = BatchCapacityFor(job.format.fixedLength, job.sort.keyRecordLength);
  job.sort.batchFill = 0;

  SizeKeyBufferPool();
  KeyBufferPool& pool = job.pool;
  for (uint32_t k = 1; k <= MaxKeyBuffers; ++k) pool.bufferFill[k] = 0;
  pool.currentBuffer = 1;
  job.sort.trailerOrder = false;
  pool.runCount = 0;

  RunPass1();
  RunPass2();
}

}  // namespace quilvex
