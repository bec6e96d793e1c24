// The records of the job the four parameters describe: the input file table and the output
// target, the record format and the key.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "jobspec/key_direction.h"
#include "platform/destination.h"
#include "platform/file.h"
#include "platform/file_copy.h"

namespace quilvex {

inline constexpr int MaxInputFiles = 8;
inline constexpr int MaxKeySegments = 8;
// The length of the key record's trailer that the key's limit counts: the file index, a 4-byte
// locator and the record length (keys/key_record.h lays it out).
inline constexpr uint32_t KeyTrailerLength = 7;
// The KeyRecordLength of error 52: key bytes plus the 7-byte trailer, whatever trailer the job
// uses, so that the same key is accepted or refused on every input.
inline constexpr uint32_t MaxKeyRecordLength = 1032;
inline constexpr int MaxTerminatorLength = 8;
inline constexpr const char* TemporaryOutputName = "$Sorted.Out";
inline constexpr const char* StandardInputName = "-";  // the source name of standard input

struct InputFileEntry {
  std::string name;          // kept whole (names are never cut)
  platform::InputFile file;  // open read-write, byte-addressed; identity and size recorded
};

struct InputFileTable {
  uint8_t count = 0;                                      // 0..MaxInputFiles
  std::array<InputFileEntry, MaxInputFiles + 1> entries;  // 1..count; slot 0 unused
  uint8_t openingIndex = 0;  // entry being opened, named by the message of error 20
};

struct OutputTarget {
  std::string destinationName;  // as GetParam returns parameter 2
  platform::File file;          // the destination itself or "$Sorted.Out"
  bool viaTemporary = false;    // the destination existed: output goes to "$Sorted.Out"
  platform::FileIdentity destinationIdentity;  // the existing destination (via "$Sorted.Out")
  platform::DestinationEntry entry;  // the existing destination's entry, replaced at the end
  bool toStandardOutput = false;     // the destination is standard output: written through it
};

// A dBASE input's memo file that goes beside the destination: `source` is copied to `copy`
// beside `target` (the destination's memo file name), then renamed over it.
struct MemoCopy {
  std::string source;  // empty: no memo file goes with the output
  std::string target;
  platform::BesideCopy copy;  // not pending: no copy waits to go in place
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

// The delimiter and quote bytes a delimited format gives (the field table holds them).
struct FieldSeparators {
  uint8_t delimiter = 0x2C;
  uint8_t quote = 0x22;
};

struct KeySegment {
  int16_t position = 0;
  int16_t length = 1;
  bool keepBits = true;  // false: the segment's bytes are complemented (descending)
  KeyDirection direction = KeyDirection::Ascending;
  bool rightToLeft = false;
  bool caseInsensitive = false;
};

struct KeySpec {
  uint8_t segmentCount = 1;
  std::array<KeySegment, MaxKeySegments + 1> segments{};  // 1..segmentCount; slot 0 unused
  std::array<bool, MaxKeySegments + 1> numericField{};    // 1..8
};

// The key with its start-up value: segment 1 is 1(100) ascending, every further slot
// position 0 length 1.
[[nodiscard]] inline KeySpec DefaultKeySpec() {
  KeySpec spec;
  spec.segments[1].position = 1;
  spec.segments[1].length = 100;
  return spec;
}

}  // namespace quilvex
