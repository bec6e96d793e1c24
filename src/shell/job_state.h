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

// The run's job state. There is exactly one.
JobState& Job();

// Gives every record its start-up value and allocates IoBuffer and BatchBuffer; a failed
// allocation ends the run with the failure report carrying 203.
void InitJobState();

}  // namespace quilvex
