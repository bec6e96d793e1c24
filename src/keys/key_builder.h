// Building key records: extraction of every segment by record format, then upper-casing,
// complement and reversal in that order, then the trailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobspec/records.h"

namespace quilvex {

// Sets Job().sort.keyRecordLength from the KeySpec (KeyRecordLengthFor) and the job's trailer
// (2 bytes more with the wide one). A key whose length with the 7-byte trailer is above 1,032
// is error 52 on every input, so that the same key is never accepted on a small file and
// refused on a large one.
void ComputeKeyRecordLength();

// The three transforms of one segment's bytes, each on or off; TransformSegment applies them
// in the order upper-casing, complement, reversal.
struct SegmentTransforms {
  bool keepBits = true;          // false: every byte complemented (255 - byte)
  bool rightToLeft = false;      // the bytes reversed
  bool caseInsensitive = false;  // the letters a-z upper-cased
};

// The transforms a segment's switches ask for (a numeric field's sign may still change
// keepBits for one record).
[[nodiscard]] inline SegmentTransforms TransformsOf(const KeySegment& segment) {
  return SegmentTransforms{.keepBits = segment.keepBits,
                           .rightToLeft = segment.rightToLeft,
                           .caseInsensitive = segment.caseInsensitive};
}

// Applies the transforms to one segment's bytes: upper-casing (of the bytes as the record holds
// them, so that a descending segment sorts without regard to case and no other byte changes),
// complement, reversal.
void TransformSegment(uint8_t* bytes, size_t length, SegmentTransforms transforms);

// Builds the key record of the current record of input file `fileIndex` into `slot`
// (keyRecordLength bytes) and advances the file's record locator.
void BuildKeyRecord(uint8_t fileIndex, uint8_t* slot);

}  // namespace quilvex
