// Run file names, their creation and their opening for reading back. A run file is created
// only where it empties no file the run must keep, and read back only while it is the very
// file that was written, with every byte of it.
#include "sort/run_files.h"

#include <array>

#include "platform/failure_report.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// The stamp slot of a run number, made when the run file is created (a shortage of memory
// here is the failure report with 203, as everywhere).
platform::FileStamp& StampSlot(uint32_t runNumber) {
  std::deque<platform::FileStamp>& stamps = Job().pool.runStamps;
  while (stamps.size() <= runNumber) stamps.emplace_back();
  return stamps[runNumber];
}

// The stamp of a run file written earlier; an empty one for a number never created.
const platform::FileStamp& StampOf(uint32_t runNumber) {
  static const platform::FileStamp none{};
  const std::deque<platform::FileStamp>& stamps = Job().pool.runStamps;
  return runNumber < stamps.size() ? stamps[runNumber] : none;
}

}  // namespace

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
  switch (file.Create(RunFileName(runNumber), {kept.data(), count}, stamp)) {
    case platform::Creation::Created:
      return;
    case platform::Creation::Protected:
      AbortRun(ErrInsufficientFiles);  // the run cannot have its run file without losing data
    case platform::Creation::Refused:
      platform::ReportFailure(platform::LastOpenFailure());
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

}  // namespace quilvex
