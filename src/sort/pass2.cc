// Pass 2: merges the run files in groups of at most bufferCount, oldest first, until one
// group remains, whose merge writes the output (or merges the key buffers directly when pass 1
// left no run file); then closes every file, deletes the run files and shows the closing lines.
#include "sort/pass2.h"

#include <algorithm>
#include <tuple>

#include "input/fixed_input.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "sort/record_output.h"
#include "sort/run_files.h"

namespace quilvex {

std::vector<MergeGroup> MergeSchedule(uint32_t runCount, uint32_t bufferCount) {
  std::vector<MergeGroup> schedule;
  if (bufferCount < 2) return schedule;
  uint32_t firstRun = 1;
  while (runCount > firstRun) {
    MergeGroup group;
    group.first = firstRun;
    group.count = std::min(runCount - firstRun + 1, bufferCount);
    firstRun += group.count;
    group.final = firstRun > runCount;
    if (!group.final) ++runCount;  // the intermediate result joins the queue
    schedule.push_back(group);
  }
  return schedule;
}

namespace {

static_assert(std::tuple_size_v<decltype(TrailerLimits::fileSize)> == MaxInputFiles + 1);
static_assert(std::tuple_size_v<decltype(TrailerLimits::recordCount)> == MaxInputFiles + 1);

// What the trailers of the final merge may name: the inputs as they were opened.
void SetTrailerLimits() {
  JobState& job = Job();
  TrailerLimits& limits = job.sort.trailerLimits;
  limits = TrailerLimits{};
  limits.fileCount = job.inputFiles.count;
  limits.terminatorLength = job.format.terminatorLength;
  limits.fixedLength = job.format.fixedLength;
  limits.headerLength = job.format.dbaseHeaderLength;
  for (uint32_t i = 1; i <= job.inputFiles.count; ++i) {
    limits.fileSize[i] = job.inputFiles.entries[i].file.Size();
    // Fixed-length inputs are below 2 GiB by now (code 26), so the size fits the count.
    limits.recordCount[i] = FixedRecordCount(static_cast<uint32_t>(limits.fileSize[i]),
                                             job.format.dbaseHeaderLength, job.format.fixedLength);
  }
}

void MergeRunFiles() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  for (const MergeGroup& group : MergeSchedule(pool.runCount, pool.bufferCount)) {
    pool.firstRun = static_cast<uint16_t>(group.first);
    pool.currentBuffer = static_cast<uint8_t>(group.count);
    for (uint32_t k = 1; k <= group.count; ++k) {
      OpenRunFile(pool.runHandles[k], pool.firstRun);
      RefillFromRunFile(k);
      ++pool.firstRun;
    }
    if (group.final) {
      ShowProgress("Merging Keys...  ");
      MergeKeyRecords(MergeInto::Output, MergeFrom::RunFiles);
    } else {
      ShowProgress("Key File Merge...");
      MergeKeyRecords(MergeInto::RunFile, MergeFrom::RunFiles);
    }
    // A merged run file is never read again: its contents are released at once, so that the
    // disk holds about one copy of the keys instead of one per merge level and the kernel
    // never has to write merged keys out. Its name stays until the clean-up deletes it.
    for (uint32_t k = 1; k <= group.count; ++k) {
      pool.runHandles[k].Truncate();
      pool.runHandles[k].Close();
    }
  }
}

}  // namespace

void RunPass2() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;

  PrintLine(" ");
  PrintText("Pass 2: Output sorted data: Merging Keys...  ");
  SetTrailerLimits();

  if (pool.runCount < 2) {
    MergeKeyRecords(MergeInto::Output, MergeFrom::KeyBuffers);
  } else {
    MergeRunFiles();
  }

  WriteEndOfFileByte();
  job.output.file.Close();
  for (uint32_t i = 1; i <= job.inputFiles.count; ++i) job.inputFiles.entries[i].file.Close();
  for (uint32_t run = 1; run <= pool.runCount; ++run) EraseRunFile(run);

  PrintLine(" ");
  PrintInRowAbove(ProgressColumn, "Second pass complete.", LineEnd::After);
  PrintLine("Quilvex Complete.");
  RestoreBreakGuard();
}

}  // namespace quilvex
