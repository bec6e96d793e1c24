// Run file names, their creation and their opening for reading back. A run file is created
// only where it empties no file the run must keep, and read back only while it is the very
// file that was written, with every byte of it.
#include "sort/run_files.h"

#include <array>
#include <cstdint>

#include "platform/failure_report.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// Where the stamp of a spilled run number lies in the stamp file.
uint64_t StampFilePlace(uint32_t runNumber) {
  return uint64_t{runNumber - RunStampsInMemory - 1} * sizeof(platform::FileStamp);
}

// The stamp a new run file fills in: its slot in the pool, or, past RunStampsInMemory, the
// writing stamp, which goes to the stamp file when the next run file is created (its size is
// known by then). The previous spilled run is written out first.
platform::FileStamp& StampSlot(uint32_t runNumber) {
  KeyBufferPool& pool = Job().pool;
  if (pool.writingRun > RunStampsInMemory) {
    pool.stampFile.WriteAt(StampFilePlace(pool.writingRun), &pool.writingStamp,
                           sizeof pool.writingStamp);
  }
  pool.writingRun = runNumber;
  if (runNumber <= RunStampsInMemory) return pool.runStamps[runNumber];
  pool.stampFile.Open();
  pool.writingStamp = platform::FileStamp{};
  return pool.writingStamp;
}

}  // namespace

platform::FileStamp StampOf(uint32_t runNumber) {
  const KeyBufferPool& pool = Job().pool;
  if (runNumber < 1 || runNumber > pool.runCount) return platform::FileStamp{};
  if (runNumber <= RunStampsInMemory) return pool.runStamps[runNumber];
  if (runNumber == pool.writingRun) return pool.writingStamp;
  platform::FileStamp stamp;
  pool.stampFile.ReadAt(StampFilePlace(runNumber), &stamp, sizeof stamp);
  return stamp;
}

void KeepRunStamp(uint32_t runNumber, const platform::FileStamp& stamp) {
  StampSlot(runNumber) = stamp;
}

std::string RunFileName(uint32_t runNumber) { return RunFilePrefix + std::to_string(runNumber); }

void CreateRunFile(platform::RunFile& file, uint32_t runNumber) {
  JobState& job = Job();
  // The files a run file must never empty: the inputs, the output and an existing destination
  // (under another name, through a hard link, say).
  std::array<platform::FileIdentity, MaxInputFiles + 2> kept;
  size_t count = 0;
  for (uint32_t i = 1; i <= job.inputFiles.count; ++i) {
    if (job.inputFiles.entries[i].file.IsOpen())
      kept[count++] = job.inputFiles.entries[i].file.Identity();
  }
  if (job.output.file.IsOpen()) kept[count++] = job.output.file.Identity();
  if (job.output.viaTemporary) kept[count++] = job.output.destinationIdentity;

  platform::FileStamp& stamp = StampSlot(runNumber);
  switch (file.Create(RunFileName(runNumber), {kept.data(), count})) {
    case platform::Creation::Created:
      stamp = platform::FileStamp{file.Identity()};  // the rest comes with its close
      return;
    case platform::Creation::Protected:
      AbortRun(ErrInsufficientFiles);  // the run cannot have its run file without losing data
    case platform::Creation::Refused:
      platform::ReportFailure(platform::LastOpenFailure());
  }
}

void CloseWrittenRunFile(platform::RunFile& file) {
  KeyBufferPool& pool = Job().pool;
  const platform::FileStamp stamp = file.Close();
  if (pool.writingRun <= RunStampsInMemory) {
    pool.runStamps[pool.writingRun] = stamp;
  } else {
    pool.writingStamp = stamp;
  }
}

void OpenRunFile(platform::RunFile& file, uint32_t runNumber) {
  // Opened for writing as well, so that its contents can be released once it is merged.
  if (!file.OpenWritten(RunFileName(runNumber), StampOf(runNumber))) {
    platform::ReportFailure(platform::LastOpenFailure());
  }
}

void EraseRunFile(uint32_t runNumber) {
  platform::EraseOwnFile(RunFileName(runNumber), StampOf(runNumber).identity);
}

void EraseRunFilesLeft() {
  const uint32_t runCount = Job().pool.runCount;
  for (uint32_t run = 1; run <= runCount; ++run) {
    static_cast<void>(platform::EraseOwnFileQuietly(RunFileName(run), StampOf(run).identity));
  }
}

void EmptyMergedRunFile(platform::RunFile& handle) {
  handle.Truncate();
  handle.Close();
}

void EmptyMergedRunFiles(std::span<platform::RunFile> handles) {
  for (platform::RunFile& handle : handles) EmptyMergedRunFile(handle);
}

}  // namespace quilvex
