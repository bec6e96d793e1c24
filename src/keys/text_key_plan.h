// The key plan of a job whose every segment is cut from terminated records by position (no
// delimited field, no numeric field, no fixed-length records): each segment's place in the
// record and in the key record, and its transforms, worked out once for the job, so that a
// record's key record is built from the record's bytes wherever they lie.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "jobspec/records.h"
#include "keys/key_builder.h"
#include "keys/key_record.h"

namespace quilvex {

struct TextKeyPlan {
  struct Segment {
    uint32_t first = 0;   // 0-based index of the segment's first byte in the record
    uint32_t length = 0;  // its bytes in the key record
    SegmentTransforms transforms;
    bool transformed = false;  // any transform at all
  };
  uint32_t segmentCount = 0;  // the segments that take key bytes, in key order
  std::array<Segment, MaxKeySegments> segments{};
  uint32_t keyLength = 0;  // the key bytes before the trailer
  uint32_t terminatorLength = 0;
  uint32_t locatorWidth = NarrowLocatorWidth;
};

// The plan for a job's key, record format and trailer; none when the format's records are
// fixed-length or delimited (their keys are built by BuildKeyRecord alone).
[[nodiscard]] std::optional<TextKeyPlan> TextKeyPlanFor(const KeySpec& spec,
                                                        const RecordFormat& format,
                                                        uint32_t locatorWidth);

// Builds the key record of the terminated record `record` (`length` bytes, terminator
// included) of input file `fileIndex` at byte offset `locator` into `slot`: the very bytes
// BuildKeyRecord builds for it.
void BuildTextKeyRecord(const TextKeyPlan& plan, const uint8_t* record, uint16_t length,
                        uint8_t fileIndex, uint64_t locator, uint8_t* slot);

}  // namespace quilvex
