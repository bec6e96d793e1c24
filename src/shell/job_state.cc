// The run's single job state and its start-up values.
#include "shell/job_state.h"

#include <new>

#include "platform/failure_report.h"
#include "platform/memory.h"

namespace quilvex {

JobState& Job() {
  // Built on the first call and never deleted, so no destructor runs at exit and exit handlers can
  // still use it.
  static JobState* state = new JobState();  // lives until the program ends
  return *state;
}

// Leaves byteClasses, pool, keySort, params and previousExitHandler untouched.
void InitJobState() {
  JobState& job = Job();
  job.inputFiles.count = 0;
  job.inputFiles.openingIndex = 0;
  job.output.destinationName.clear();
  job.output.viaTemporary = false;
  job.memoCopy = MemoCopy{};
  job.format = RecordFormat{};
  job.fieldTable.delimiter = 0x2C;
  job.fieldTable.quote = 0x22;
  job.fieldTable.fieldCount = 0;
  job.keySpec = DefaultKeySpec();
  job.sort = SortState{};
  job.settings = SettingsValues{};
  job.breakGuard = BreakGuardState{};
  {
    // Scoped to the two allocations, so a failed one yields null for the check below.
    platform::ShortageReportOff reportedHere;
    // The bytes start uninitialized; nothing may read them before they are filled.
    job.ioBuffer.reset(new (std::nothrow) uint8_t[IoBufferSize]);
    job.batchBuffer.reset(new (std::nothrow) uint8_t[BatchBufferSize]);
  }
  if (!job.ioBuffer || !job.batchBuffer) platform::ReportFailure(platform::FailureOutOfMemory);
}

}  // namespace quilvex
