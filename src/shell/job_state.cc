// The run's single job state and its start-up values.
#include "shell/job_state.h"

#include <cassert>
#include <new>
#include <thread>

#include "platform/failure_report.h"
#include "platform/memory.h"

namespace quilvex {

namespace {

// Every accessor below reaches the same object through here; only Job() adds the thread check.
JobState& State() {
  // Never deleted, so code run on the way out, such as ExitHandler, can still read it whatever the
  // order of static destruction.
  static JobState* state = new JobState();  // lives until the program ends
  return *state;
}

#ifndef NDEBUG
// The thread that first reached the job state: the program's own (InitJobState, at start-up).
bool OnProgramThread() {
  // Set once, by whichever thread calls first, so the program's thread must call Job() before
  // another one does.
  static const std::thread::id programThread = std::this_thread::get_id();
  return std::this_thread::get_id() == programThread;
}
#endif

}  // namespace

JobState& Job() {
  assert(OnProgramThread() && "the job state is written on the program's thread only");
  return State();
}

FixedJob FixedJobState() { return FixedJob(State()); }

// Goes past Job() and its assertion, so a thread other than the program's can reach its slot's
// record.
MergeAhead& MergeTaskRecord(uint32_t slot) { return State().pool.ahead[slot]; }

HandedSort& HandedSortRecord() { return State().pool.handedSort; }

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
    platform::ShortageReportOff reportedHere;
    // With nothrow a failed allocation leaves a null pointer, so one test after the block covers
    // both buffers, when the guard's scope has already ended.
    job.ioBuffer.reset(new (std::nothrow) uint8_t[IoBufferSize]);
    job.batchBuffer.reset(new (std::nothrow) uint8_t[BatchBufferSize]);
  }
  if (!job.ioBuffer || !job.batchBuffer) platform::ReportFailure(platform::FailureOutOfMemory);
}

}  // namespace quilvex
