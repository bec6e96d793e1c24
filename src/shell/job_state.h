// The job state: the one set of records that describes a run. It is created at start-up, lives
// until the program ends and is the only channel between the phases. Every record carries its
// start-up value here; InitJobState puts them back and allocates the two 65,535-byte blocks.
//
// Conventions used throughout the program:
// - Tables of things the user counts from 1 (input files, key segments, key buffers, fields) are
//   arrays with one slot more than their limit; slot 0 is unused (runHandles and the field
//   table's entry 0 give slot 0 its own meaning).
// - Byte strings (records, buffers, terminators) are plain 0-based C++ arrays: byte position p
//   of a record is index p - 1.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "keys/key_record.h"
#include "platform/file.h"

namespace quilvex {

inline constexpr int MaxInputFiles = 8;
inline constexpr int MaxKeySegments = 8;
inline constexpr int MaxKeyBuffers = 8;
inline constexpr int MaxTerminatorLength = 8;
inline constexpr uint32_t IoBufferSize = 65535;
inline constexpr uint32_t BatchBufferSize = 65535;
inline constexpr uint32_t KeyBufferLimit = 65535;
// Field numbers and field lengths of a delimited record are counted in 16 bits, so the table
// has room for every field a 65,535-byte record can hold.
inline constexpr uint32_t MaxFields = 65535;

inline constexpr const char* BannerText = "Quilvex   Version 2.01";
inline constexpr const char* TemporaryOutputName = "$Sorted.Out";
inline constexpr const char* RunFilePrefix = "$SortKey.";

struct InputFileEntry {
  std::string name;       // kept whole (names are never cut)
  platform::InputFile file;  // open read-write, byte-addressed; identity and size recorded
};

struct InputFileTable {
  uint8_t count = 0;                                      // 0..MaxInputFiles
  std::array<InputFileEntry, MaxInputFiles + 1> entries;  // 1..count
  uint8_t openingIndex = 0;  // entry being opened, named by the message of error 20
};

struct OutputTarget {
  std::string destinationName;  // as GetParam returns parameter 2
  platform::File file;          // the destination itself or "$Sorted.Out"
  bool viaTemporary = false;    // the destination existed: output goes to "$Sorted.Out"
  platform::FileIdentity destinationIdentity;  // the existing destination (via "$Sorted.Out")
};

struct RecordFormat {
  uint16_t fixedLength = 0;  // 0: records end with the terminator (or are delimited)
  std::array<uint8_t, MaxTerminatorLength> terminator{13, 10};  // bytes 1..8 at index 0..7
  uint8_t terminatorLength = 2;
  bool delimited = false;
  bool dbaseInput = false;
  uint8_t dbaseVersion = 0;
  uint16_t dbaseHeaderLength = 0;
  std::array<uint8_t, MaxKeySegments + 1> dbaseFieldNumber{};  // per segment 1..8
  std::array<uint8_t, MaxKeySegments + 1> dbaseFieldType{};    // type letter per segment
};

struct FieldEntry {
  uint16_t start = 0;   // 1-based position of the field's first byte in the record
  uint16_t length = 0;  // the field's length in bytes
};

struct FieldTable {
  // Entry 0 of the table: the delimited format's settings and the count.
  uint8_t delimiter = 0x2C;
  uint8_t quote = 0x22;
  uint16_t fieldCount = 0;
  std::array<FieldEntry, MaxFields + 1> fields{};  // entries 1..fieldCount
};

struct KeySegment {
  int16_t position = 0;
  int16_t length = 1;
  bool keepBits = true;
  bool ascending = true;
  bool rightToLeft = false;
  bool caseInsensitive = false;
};

struct KeySpec {
  uint8_t segmentCount = 1;
  std::array<KeySegment, MaxKeySegments + 1> segments{};  // 1..segmentCount
  std::array<bool, MaxKeySegments + 1> numericField{};    // 1..8
};

// Returns the key with its start-up value: segment 1 is 1(100) ascending,
// every further slot position 0 length 1.
KeySpec DefaultKeySpec();

struct KeyBufferPool {
  uint8_t bufferCount = 0;        // 2..MaxKeyBuffers once sized
  uint32_t recordsPerBuffer = 0;  // 65535 div KeyRecordLength
  std::array<std::unique_ptr<uint8_t[]>, MaxKeyBuffers + 1> buffers;  // 1..bufferCount
  std::array<uint32_t, MaxKeyBuffers + 1> bufferFill{};
  std::array<uint16_t, MaxKeyBuffers + 1> mergeCursor{};
  uint8_t currentBuffer = 0;
  uint16_t runCount = 0;
  uint16_t firstRun = 0;
  // runHandles[0]: the run file being written; 1..8: run files being merged.
  std::array<platform::RunFile, MaxKeyBuffers + 1> runHandles;
  // runStamps[n]: run file n as this run wrote it (a deque: entries never move, and the one
  // being written is filled in when it is closed).
  std::deque<platform::FileStamp> runStamps;
};

// Working values of the sort, set by the sort driver and the routines it calls before use.
struct SortState {
  uint8_t currentFile = 0;      // input file pass 1 is reading (1..count)
  uint16_t keyRecordLength = 0;
  uint16_t recordLength = 0;    // current terminated record, terminator included
  uint16_t ioBufferCount = 0;   // bytes held in the IoBuffer from position 1
  int32_t recordNumber = 0;     // current fixed-length record, 1-based
  uint32_t recordLocator = 0;   // locator of the current input file's next record
  bool trailerOrder = false;
  uint16_t batchCapacity = 1;
  uint16_t batchFill = 0;
  TrailerLimits trailerLimits;  // what the final merge's trailers may name, set by pass 2
};

struct SettingsValues {
  std::string sourceList;   // file names are kept whole (a cut name could name another file)
  std::string destination;  // kept whole, like every file name
  std::string format;       // at most 32 characters
  std::string key;          // at most 64 characters
  bool resolved = false;
  bool settingsMode = false;
};

struct BreakGuardState {
  bool installed = false;
  void (*previousHandler)(int) = nullptr;
};

struct JobState {
  InputFileTable inputFiles;
  OutputTarget output;
  RecordFormat format;
  FieldTable fieldTable;
  KeySpec keySpec = DefaultKeySpec();
  std::unique_ptr<uint8_t[]> ioBuffer;     // IoBufferSize bytes
  std::unique_ptr<uint8_t[]> batchBuffer;  // BatchBufferSize bytes
  KeyBufferPool pool;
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
