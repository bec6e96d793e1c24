// The sort's records: the key buffer pool with its run-file handles, and the working values of
// pass 1, the merge and the output batch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "keys/key_record.h"
#include "keys/records.h"
#include "platform/file.h"
#include "platform/scratch_file.h"

namespace quilvex {

inline constexpr int MaxKeyBuffers = 8;
inline constexpr uint32_t KeyBufferLimit = 65535;
inline constexpr const char* RunFilePrefix = "$SortKey.";
// The stamps of run numbers 1..RunStampsInMemory are held in the pool itself, taken with the
// job state at start-up; those of later run numbers go to the stamp file. So what the run
// files need grows on the disk, never in memory, however many there are.
inline constexpr uint32_t RunStampsInMemory = 1024;

// The most merges the worker pool runs at once: one merge slot per worker.
inline constexpr uint32_t MaxMergeSlots = 7;

// A merge run on the worker pool, in a merge slot with buffers and run-file handles of its own:
// taken before the pool is sized, kept to the end. In pass 2 it is an intermediate merge run
// ahead of its turn, posted with its group, its inputs' stamps and its run number; once its run
// file is complete it empties and closes its inputs itself, and the program's thread takes it
// over when its turn comes.
struct MergeAhead {
  std::array<std::unique_ptr<uint8_t[]>, MaxKeyBuffers + 1> buffers;  // 1..bufferCount
  std::array<uint32_t, MaxKeyBuffers + 1> bufferFill{};
  std::array<uint16_t, MaxKeyBuffers + 1> mergeCursor{};
  // runHandles[0]: the run file it writes; 1..count: the run files it merges.
  std::array<platform::RunFile, MaxKeyBuffers + 1> runHandles;
  std::array<platform::FileStamp, MaxKeyBuffers + 1> inputStamps{};  // 1..count
  platform::FileStamp outputStamp;  // the run file written, once the merge has succeeded
  uint32_t firstRun = 0;
  uint32_t count = 0;
  uint32_t outputRun = 0;
  uint32_t merge = 0;        // its number among the intermediate merges, from 0
  uint64_t outputBytes = 0;  // what it writes: the sum of its inputs
  bool inUse = false;        // posted and not yet taken over
  bool merged = false;       // its run file is complete: what fails from here on is reported
  // Slot 0 in pass 1: it merges a full pool's key buffers, handed to it as its buffers
  // 1..count, into run file outputRun, created for it by the program's thread.
  bool mergesFullPool = false;
};

// The sorts of pass 1's full key buffers handed to the worker pool, each a task of the pool, with
// a work area per worker (taken before the pool is sized): the program's thread fills in what a
// sort takes, posts it and goes on filling the next buffer; it settles the sorts in their order
// before it shows or does anything more that depends on them.
struct HandedBuffer {
  uint8_t* buffer = nullptr;
  uint32_t count = 0;
  bool rangesOverflowed = false;  // the task's finding, read once it has ended
};

struct HandedSort {
  std::array<std::unique_ptr<KeySortArea>, MaxMergeSlots> areas;  // one per worker
  KeySortArea* programAreas = nullptr;  // the program's thread's own (the job's keySort)
  bool on = false;                      // false: every buffer is sorted on the program's thread
  uint32_t length = 0;
  uint32_t locatorWidth = 0;
  // Sort n's buffer is ring[n % MaxKeyBuffers]; a pool hands over at most its buffers but the last.
  std::array<HandedBuffer, MaxKeyBuffers> ring;
  uint32_t handedJobs = 0;   // sorts handed over so far: the number of the last one
  uint32_t postedJobs = 0;   // of them, posted to the pool (the others wait, the newest last)
  uint32_t settledJobs = 0;  // sorts settled so far, the oldest first
};

struct KeyBufferPool {
  uint8_t bufferCount = 0;                                            // 2..MaxKeyBuffers once sized
  uint32_t recordsPerBuffer = 0;                                      // 65535 div KeyRecordLength
  std::array<std::unique_ptr<uint8_t[]>, MaxKeyBuffers + 1> buffers;  // 1..bufferCount
  std::array<uint32_t, MaxKeyBuffers + 1> bufferFill{};
  std::array<uint16_t, MaxKeyBuffers + 1> mergeCursor{};
  uint8_t currentBuffer = 0;
  uint32_t runCount = 0;
  uint32_t firstRun = 0;
  // runHandles[0]: the run file being written; 1..8: run files being merged.
  std::array<platform::RunFile, MaxKeyBuffers + 1> runHandles;
  // The stamp of the run file created last when its number is past RunStampsInMemory; it
  // goes to the stamp file when the next one is created.
  platform::FileStamp writingStamp;
  uint32_t writingRun = 0;  // the number of the run file created last
  // runStamps[n]: run file n as this run wrote it, for n up to RunStampsInMemory.
  std::array<platform::FileStamp, RunStampsInMemory + 1> runStamps{};
  // The stamps of run numbers past RunStampsInMemory, at (n - RunStampsInMemory - 1) times
  // the size of a stamp; opened when the first of them is kept.
  platform::ScratchFile stampFile;
  // The merge slots, one per worker of the pool (workerCount of them; 0: one thread).
  std::array<MergeAhead, MaxMergeSlots> ahead;
  uint32_t workerCount = 0;
  HandedSort handedSort;
};

// Working values of the sort, set by the sort driver and the routines it calls before use.
struct SortState {
  uint8_t currentFile = 0;  // input file pass 1 is reading (1..count)
  uint16_t keyRecordLength = 0;
  // The width of the trailers' locator: 4 (the 7-byte trailer) unless an input is 4 GiB or
  // larger, 6 then (the 9-byte wide trailer). Set by the sort driver before the key record
  // length; the tests of the wide trailer set it themselves.
  uint32_t locatorWidth = NarrowLocatorWidth;
  uint16_t recordLength = 0;   // current terminated record, terminator included
  uint16_t ioBufferCount = 0;  // bytes held in the IoBuffer from position 1
  int64_t recordNumber = 0;    // current fixed-length record, 1-based
  uint64_t recordLocator = 0;  // locator of the current input file's next record
  uint16_t batchCapacity = 1;
  uint16_t batchFill = 0;
  TrailerLimits trailerLimits;  // what the final merge's trailers may name, set by pass 2
};

}  // namespace quilvex
