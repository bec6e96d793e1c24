// Pass 2: merges the run files in groups of at most bufferCount, oldest first, until one
// group remains, whose merge writes the output (or merges the key buffers directly when pass 1
// left no run file); then closes every file, deletes the run files and shows the closing lines.
// The intermediate merges may run ahead on the worker pool (merge_ahead.cc); each is taken over
// at its turn, so what the run shows and leaves is as on one thread.
#include "sort/pass2.h"

#include <algorithm>
#include <tuple>

#include "input/fixed_input.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "sort/merge_ahead.h"
#include "sort/merge_schedule.h"
#include "sort/record_output.h"
#include "sort/run_files.h"

namespace quilvex {

namespace {

static_assert(std::tuple_size_v<decltype(TrailerLimits::fileSize)> == MaxInputFiles + 1);
static_assert(std::tuple_size_v<decltype(TrailerLimits::recordCount)> == MaxInputFiles + 1);

// What the trailers of the final merge may name: the inputs as they were opened.
void SetTrailerLimits() {
  JobState& job = Job();
  TrailerLimits& limits = job.sort.trailerLimits;
  limits = TrailerLimits{};
  limits.locatorWidth = job.sort.locatorWidth;
  limits.fileCount = job.inputFiles.count;
  limits.terminatorLength = job.format.terminatorLength;
  limits.fixedLength = job.format.fixedLength;
  limits.headerLength = job.format.dbaseHeaderLength;
  for (uint32_t i = 1; i <= job.inputFiles.count; ++i) {
    limits.fileSize[i] = job.inputFiles.entries[i].file.Size();
    limits.recordCount[i] =
        FixedRecordCount(limits.fileSize[i], job.format.dbaseHeaderLength, job.format.fixedLength);
  }
}

void MergeRunFiles() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  MergeQueue queue{1, pool.runCount, pool.bufferCount};
  MergesAhead ahead = StartMergesAhead();
  uint32_t merge = 0;  // the number of the intermediate merge
  for (MergeGroup group; (group = NextMergeGroup(queue)).count > 0; ++merge) {
    if (group.final) {
      EndMergesAhead();
    } else if (TakeOverMergeAhead(ahead, group, merge, queue)) {
      continue;  // it ran ahead on the worker pool and is taken over
    }
    pool.firstRun = group.first;
    pool.currentBuffer = static_cast<uint8_t>(group.count);
    for (uint32_t k = 1; k <= group.count; ++k) {
      OpenRunFile(pool.runHandles[k], pool.firstRun);
      // Every merge's inputs are read once, while its output takes new pages.
      pool.runHandles[k].FreeCacheBehindReads();
      RefillFromRunFile(k);
      ++pool.firstRun;
    }
    if (group.final) {
      ShowProgress("Merging Keys...  ");
      MergeKeyRecords(MergeInto::Output, MergeFrom::RunFiles);
    } else {
      MergeKeyRecords(MergeInto::RunFile, MergeFrom::RunFiles);
    }
    EmptyMergedRunFiles(std::span<platform::RunFile>(pool.runHandles.data() + 1, group.count));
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
