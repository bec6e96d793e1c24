// Run file names and the opening of run files.
#include "sort/run_files.h"

#include "platform/failure_report.h"
#include "shell/job_state.h"

namespace quilvex {

std::string RunFileName(uint32_t runNumber) { return RunFilePrefix + std::to_string(runNumber); }

void CreateRunFile(platform::File& file, uint32_t runNumber) {
  if (!file.Create(RunFileName(runNumber), {.fixedTemporaryName = true})) {
    platform::ReportFailure(platform::LastOpenFailure());
  }
}

void OpenRunFile(platform::File& file, uint32_t runNumber) {
  // Opened for writing as well, so that its contents can be released once it is merged.
  if (!file.OpenReadWrite(RunFileName(runNumber))) {
    platform::ReportFailure(platform::LastOpenFailure());
  }
}

}  // namespace quilvex
