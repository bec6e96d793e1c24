// The intermediate merges of pass 2 run ahead on the worker pool: the rules that decide when a
// merge may start, the task of a merge slot, and the take-over at the merge's turn.
#include "sort/merge_ahead.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/descriptor_room.h"
#include "platform/disk_room.h"
#include "platform/failure_report.h"
#include "platform/file_buffers.h"
#include "platform/machine_load.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "sort/merge_turns.h"
#include "sort/run_files.h"
#include "sort/task_numbers.h"

namespace quilvex {

uint64_t RunWrittenBy(uint32_t merge, uint32_t passOneRuns) {
  return uint64_t{passOneRuns} + 1 + merge;
}

bool InputsComplete(const MergeGroup& group, uint32_t passOneRuns, uint32_t committed,
                    std::span<const uint32_t> finished) {
  for (uint32_t run = group.first; run < group.first + group.count; ++run) {
    if (run <= passOneRuns) continue;
    const uint32_t writer = run - passOneRuns - 1;
    if (writer < committed) continue;
    if (std::find(finished.begin(), finished.end(), writer) == finished.end()) return false;
  }
  return true;
}

uint32_t WorkersWorthStarting(uint32_t usable, uint32_t idleCores, uint64_t descriptorRoom) {
  return static_cast<uint32_t>(std::min<uint64_t>({usable, idleCores, descriptorRoom}));
}

bool RoomToMergeAhead(uint64_t freeBytes, uint64_t inFlightBytes, uint64_t bytes) {
  return freeBytes > MergeAheadMargin && freeBytes - MergeAheadMargin > inFlightBytes &&
         freeBytes - MergeAheadMargin - inFlightBytes > bytes;
}

namespace {

// The slot running merge `number`, or workerCount when none does.
uint32_t SlotOf(uint32_t number) {
  const KeyBufferPool& pool = Job().pool;
  for (uint32_t h = 0; h < pool.workerCount; ++h) {
    if (pool.ahead[h].inUse && pool.ahead[h].merge == number) return h;
  }
  return pool.workerCount;
}

// Lets the slot go: its merge is taken over or abandoned.
void FreeSlot(uint32_t slot) {
  Job().pool.ahead[slot].inUse = false;
  platform::ClearTask(MergeTaskNumber(slot));
}

// A merge taken over whose task failed after its run file was complete, in the emptying of its
// inputs: that failure is reported now, from its own place, where one thread reports it.
[[noreturn]] void ReportEmptyingFailure(uint32_t slot) {
  const platform::JobFailure failure = platform::FailureOfTask(MergeTaskNumber(slot));
  if (failure.failureNumber == 0) platform::ReportFailure(platform::FailureUnexpectedException);
  platform::ReportFailure(failure.failureNumber, failure.where);
}

}  // namespace

// The task of merge slot `slot`: its merge, from opening the inputs to closing the run file
// written, then the emptying of its inputs, once every merge before it is complete too (so
// that a merge that fails before its turn, and ends the run there, finds them full as on one
// thread). A refusal returns false; a failure report on the way comes back as a failed task:
// before the run file is complete the merge runs again at its turn, after it (`merged`) the
// failure is the run's report at its turn.
bool RunMergeTask(uint32_t slot) {
  MergeAhead& merge = MergeTaskRecord(slot);
  if (merge.mergesFullPool) {
    MergeHandedBuffers(merge);
    return true;
  }
  for (uint32_t k = 1; k <= merge.count; ++k) {
    platform::LeaveTaskIfStopping();
    if (!merge.runHandles[k].OpenWritten(RunFileName(merge.firstRun + k - 1),
                                         merge.inputStamps[k])) {
      return false;
    }
    merge.runHandles[k].FreeCacheBehindReads();
    RefillAhead(merge, k);
  }
  platform::LeaveTaskIfStopping();
  const std::string name = RunFileName(merge.outputRun);
  if (merge.runHandles[0].CreateNew(name) != platform::Creation::Created) {
    return false;  // the name exists: the merge runs at its turn, as always
  }
  merge.outputStamp = platform::FileStamp{merge.runHandles[0].Identity()};
  platform::NoteProvisionalFile(MergeTaskNumber(slot), name, merge.outputStamp.identity);
  MergeAheadIntoRunFile(merge);
  platform::LeaveTaskIfStopping();
  merge.outputStamp = merge.runHandles[0].Close();
  merge.merged = true;
  MarkMergeDone(merge.merge);
  WaitForMergesDoneBelow(merge.merge);
  for (uint32_t k = 1; k <= merge.count; ++k) {
    platform::LeaveTaskIfStopping();
    EmptyMergedRunFile(merge.runHandles[k]);
  }
  return true;
}

void AbandonMergeTask(uint32_t slot) {
  for (platform::RunFile& handle : MergeTaskRecord(slot).runHandles) handle.Discard();
}

namespace {

// The stamp of an input run: kept, or written by a merge run ahead that succeeded.
platform::FileStamp InputStamp(uint32_t run) {
  const KeyBufferPool& pool = Job().pool;
  if (run <= pool.runCount) return StampOf(run);
  for (uint32_t h = 0; h < pool.workerCount; ++h) {
    const MergeAhead& merge = pool.ahead[h];
    if (merge.inUse && merge.outputRun == run) return merge.outputStamp;
  }
  return platform::FileStamp{};
}

uint64_t BytesOfKeptRuns(const MergeGroup& group) {
  uint64_t bytes = 0;
  for (uint32_t run = group.first; run < group.first + group.count; ++run)
    bytes += StampOf(run).size;
  return bytes;
}

// Starts merges ahead in the free merge slots, in the order of the schedule, while the next one's
// inputs are complete and the disk has room for it. `ownBytes`: what the program's thread is
// about to write itself.
void LaunchMergesAhead(MergesAhead& ahead, uint64_t ownBytes) {
  KeyBufferPool& pool = Job().pool;
  for (;;) {
    uint32_t free = pool.workerCount;
    std::array<uint32_t, MaxMergeSlots> finished{};
    uint32_t finishedCount = 0;
    uint64_t inFlight = ownBytes;
    for (uint32_t h = 0; h < pool.workerCount; ++h) {
      const MergeAhead& merge = pool.ahead[h];
      if (!merge.inUse) {
        if (free == pool.workerCount) free = h;
        continue;
      }
      inFlight += merge.outputBytes;
      if (platform::TaskStateOf(MergeTaskNumber(h)) == platform::TaskState::Succeeded)
        finished[finishedCount++] = merge.merge;
    }
    if (free == pool.workerCount) return;

    MergeQueue queue = ahead.launch;
    const MergeGroup group = NextMergeGroup(queue);
    if (group.count == 0 || group.final) return;
    const uint64_t outputRun = RunWrittenBy(ahead.nextLaunch, ahead.passOneRuns);
    if (outputRun >= MaxRunNumber) return;
    const uint32_t committed = pool.runCount - ahead.passOneRuns;
    if (!InputsComplete(group, ahead.passOneRuns, committed,
                        std::span<const uint32_t>(finished.data(), finishedCount))) {
      return;
    }
    MergeAhead& merge = pool.ahead[free];
    uint64_t bytes = 0;
    for (uint32_t k = 1; k <= group.count; ++k) {
      merge.inputStamps[k] = InputStamp(group.first + k - 1);
      bytes += merge.inputStamps[k].size;
    }
    if (!RoomToMergeAhead(platform::FreeRoomHere(), inFlight, bytes)) return;
    merge.firstRun = group.first;
    merge.count = group.count;
    merge.outputRun = static_cast<uint32_t>(outputRun);
    merge.merge = ahead.nextLaunch;
    merge.outputBytes = bytes;
    merge.inUse = true;
    merge.merged = false;
    platform::PostTask(MergeTaskNumber(free));
    ahead.launch = queue;
    ++ahead.nextLaunch;
  }
}

}  // namespace

uint32_t PrepareMergeSlots() {
  JobState& job = Job();
  KeyBufferPool& pool = job.pool;
  pool.workerCount = 0;
  // Each slot may hold a merge's descriptors (its inputs and its run file) until its merge
  // is taken over; what the program's thread may still open itself is left to it.
  constexpr uint64_t PerMerge = MaxKeyBuffers + 1;
  constexpr uint64_t KeptForTheProgram = PerMerge + 16;
  const uint64_t descriptors = platform::FreeDescriptors();
  const uint64_t room =
      descriptors > KeptForTheProgram ? (descriptors - KeptForTheProgram) / PerMerge : 0;
  // A worker the machine's other work leaves no core for only makes the program's thread wait:
  // the cores busy at the start count as taken.
  const uint32_t count = WorkersWorthStarting(platform::UsableWorkerCount(),
                                              platform::IdleCoresBesideThisThread(), room);
  if (count == 0) return 0;
  const uint32_t bytes = job.sort.keyRecordLength * (KeyBufferLimit / job.sort.keyRecordLength);
  bool taken = true;
  {
    platform::ShortageReportOff refusalMeansOneThread;
    for (uint32_t h = 0; taken && h < count; ++h) {
      MergeAhead& merge = pool.ahead[h];
      for (uint32_t k = 1; taken && k <= pool.bufferCount; ++k) {
        merge.buffers[k].reset(new (std::nothrow) uint8_t[bytes]);
        taken = merge.buffers[k] != nullptr;
      }
      std::unique_ptr<char[]> writeBuffer(new (std::nothrow) char[platform::FileBufferSize]);
      taken = taken && writeBuffer != nullptr;
      merge.runHandles[0].HoldWriteBuffer(std::move(writeBuffer));
    }
  }
  if (!taken) {
    GiveBackMergeSlots();
    return 0;
  }
  pool.workerCount = count;
  return count;
}

void GiveBackMergeSlots() {
  KeyBufferPool& pool = Job().pool;
  for (MergeAhead& merge : pool.ahead) {
    for (auto& buffer : merge.buffers) buffer.reset();
    merge.runHandles[0].HoldWriteBuffer(nullptr);
  }
  pool.workerCount = 0;
}

MergesAhead StartMergesAhead() {
  const KeyBufferPool& pool = Job().pool;
  MergesAhead ahead;
  ahead.launch = MergeQueue{1, pool.runCount, pool.bufferCount};
  ahead.passOneRuns = pool.runCount;
  if (pool.workerCount > 0) platform::GuardProvisionalFiles(platform::ProvisionalGuard::On);
  return ahead;
}

bool TakeOverMergeAhead(MergesAhead& ahead, const MergeGroup& group, uint32_t merge,
                        const MergeQueue& after) {
  KeyBufferPool& pool = Job().pool;
  if (pool.workerCount == 0) return false;
  MarkMergesDoneBelow(merge);       // every merge before this one is complete
  if (ahead.nextLaunch <= merge) {  // never started ahead: the program's thread runs it
    ahead.nextLaunch = merge + 1;
    ahead.launch = after;
  }
  const uint32_t slot = SlotOf(merge);
  const uint32_t task = MergeTaskNumber(slot);
  if (slot == pool.workerCount) {
    LaunchMergesAhead(ahead, BytesOfKeptRuns(group));
    return false;
  }
  // It is taken over once its task has ended. A merge no worker has begun is never waited
  // for: it is claimed and runs here at its turn, as one that failed ahead.
  bool claimed = false;
  for (;;) {
    const uint64_t seen = platform::PoolEvents();
    LaunchMergesAhead(ahead, 0);
    if (platform::TaskStateOf(task) != platform::TaskState::Running) break;
    if ((claimed = platform::ClaimTask(task))) break;
    platform::WaitForPoolEventsAfter(seen);
  }
  MergeAhead& taken = pool.ahead[slot];
  const bool failed = claimed || platform::TaskStateOf(task) == platform::TaskState::Failed;
  if (failed && !taken.merged) {
    platform::EraseProvisionalFile(task);
    FreeSlot(slot);
    LaunchMergesAhead(ahead, BytesOfKeptRuns(group));
    return false;
  }
  // Its turn, as an intermediate merge on this thread shows it and keeps its run file.
  HeadMergeIntoRunFile(MergeFrom::RunFiles);
  KeepRunStamp(pool.runCount, taken.outputStamp);
  platform::KeepProvisionalFile(task);
  if (failed) ReportEmptyingFailure(slot);
  FreeSlot(slot);
  LaunchMergesAhead(ahead, 0);
  return true;
}

void EndMergesAhead() { platform::GuardProvisionalFiles(platform::ProvisionalGuard::Off); }

}  // namespace quilvex
