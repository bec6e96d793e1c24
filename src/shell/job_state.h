// The job state: the one set of records that describes a run. It is created at start-up, lives
// until the program ends and is the only channel between the phases. Every record carries its
// start-up value here; InitJobState puts them back and allocates the two 65,535-byte blocks.
// Each subsystem defines its own records in its own header; this header only gathers them.
//
// Conventions used throughout the program:
// - Tables of things the user counts from 1 (input files, key segments, key buffers, fields) are
//   arrays with one slot more than their limit; slot 0 is unused (runHandles and the field
//   table's entry 0 give slot 0 its own meaning).
// - Byte strings (records, buffers, terminators) are plain 0-based C++ arrays: byte position p
//   of a record is index p - 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/records.h"
#include "jobspec/records.h"
#include "keys/records.h"
#include "shell/records.h"
#include "sort/records.h"

namespace quilvex {

inline constexpr uint32_t IoBufferSize = 65535;
inline constexpr uint32_t BatchBufferSize = 65535;

inline constexpr const char* BannerText = "Quilvex   Version 2.01";

struct JobState {
  InputFileTable inputFiles;
  OutputTarget output;
  MemoCopy memoCopy;
  RecordFormat format;
  FieldTable fieldTable;
  ByteClassTable byteClasses;
  KeySpec keySpec = DefaultKeySpec();
  std::unique_ptr<uint8_t[]> ioBuffer;     // IoBufferSize bytes
  std::unique_ptr<uint8_t[]> batchBuffer;  // BatchBufferSize bytes
  KeyBufferPool pool;
  KeySortArea keySort;
  SortState sort;
  SettingsValues settings;
  BreakGuardState breakGuard;
  void (*previousExitHandler)() = nullptr;  // head of the exit chain before ExitHandler
  // The command line: the process arguments after the program name.
  std::vector<std::string> params;
};

// Who reads and writes what. The job state is the program's thread's: it alone writes it, through
// Job(), and a debug build checks that no other thread calls Job(). The worker pool's tasks (the
// merges of pass 1's full pools and pass 2's merges run ahead, the sorts of pass 1's key buffers)
// read only the parts fixed once the key buffer pool is sized (SizeKeyBufferPool), before the
// first task is posted, and never written after:
//   sort.keyRecordLength and sort.locatorWidth (set before the sizing),
//   pool.bufferCount, pool.recordsPerBuffer and pool.workerCount (set by it),
// through FixedJobState(), a read-only view of those alone. Besides, each task has a record of its
// own, which the task writes while it runs and the program's thread touches only before the task
// is posted and after it has ended (or was claimed):
//   a merge's, pool.ahead[slot] (its buffers, fills, cursors, run handles and stamps, `merged`),
//     reached in the task through MergeTaskRecord(slot);
//   a sort's, its slot of pool.handedSort.ring (the buffer, its count, `rangesOverflowed`) and the
//     running worker's work area, reached in the task through HandedSortRecord() (whose other
//     parts, the counters, are the program's thread's).
// Everything else, the pool's own buffers, run handles, counters and stamps among it, belongs to
// the program's thread; a task's results reach the rest of the job state only there, when the
// program's thread takes the task over.

// The run's job state. There is exactly one. On the program's thread only.
JobState& Job();

// The parts of the job state that are fixed once the key buffer pool is sized: what a worker
// thread may read of it. Valid from the sizing to the end of the run.
class FixedJob {
 public:
  explicit FixedJob(const JobState& job) : job_(job) {}
  uint32_t KeyRecordLength() const { return job_.sort.keyRecordLength; }
  uint32_t LocatorWidth() const { return job_.sort.locatorWidth; }
  uint32_t BufferCount() const { return job_.pool.bufferCount; }
  uint32_t RecordsPerBuffer() const { return job_.pool.recordsPerBuffer; }
  uint32_t WorkerCount() const { return job_.pool.workerCount; }

 private:
  const JobState& job_;
};

// The fixed parts of the job state, on any thread.
FixedJob FixedJobState();

// The own record of the merge in slot `slot` (pool.ahead[slot]): in the task while it runs, on the
// program's thread otherwise.
MergeAhead& MergeTaskRecord(uint32_t slot);

// The handed sorts' record (pool.handedSort): in a sort task, its ring slot, its worker's work area
// and the fixed length and locator width only.
HandedSort& HandedSortRecord();

// Gives every record its start-up value and allocates IoBuffer and BatchBuffer; a failed
// allocation ends the run with the failure report carrying 203.
void InitJobState();

}  // namespace quilvex
