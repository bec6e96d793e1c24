// Building key records: extraction of every segment by record format, then complement,
// reversal and upper-casing in that order, then the trailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobspec/records.h"

namespace quilvex {

// 7 + the sum of the segment lengths (32-bit, so that oversized keys can be refused).
uint32_t KeyRecordLengthFor(const KeySpec& spec);

// Sets Job().sort.keyRecordLength from the KeySpec and the job's trailer (2 bytes more with the
// wide one). A key whose length with the 7-byte trailer is above 1,032 is error 52 on every
// input, so that the same key is never accepted on a small file and refused on a large one.
void ComputeKeyRecordLength();

// The three transforms on one segment's bytes, in their order.
void TransformSegment(uint8_t* bytes, size_t length, bool keepBits, bool rightToLeft,
                      bool caseInsensitive);

// Builds the key record of the current record of input file `fileIndex` into `slot`
// (keyRecordLength bytes) and advances the file's record locator.
void BuildKeyRecord(uint8_t fileIndex, uint8_t* slot);

}  // namespace quilvex
