// The two formulas of fixed-length and dBASE records, each written once: how many records a
// file of a given size holds (from its size, never by scanning), and where record n starts.
// Pass 1, the key builder, the trailer decoder and so the output batch all take them from here.
#pragma once

#include <cstdint>

namespace quilvex {

// (S - H + L - 2) div L, truncated toward zero: whole records plus a last partial record of at
// least two bytes. The result is a signed 32-bit count (negative or 0: no record); the sum is
// formed without 32-bit wrap-around, so sizes just below 2 GiB count correctly.
constexpr int32_t FixedRecordCount(uint32_t fileSize, uint16_t headerLength,
                                   uint16_t recordLength) {
  if (recordLength == 0) return 0;
  // Division truncates toward zero, so a file shorter than its header counts no records.
  const int64_t numerator = int64_t{fileSize} - int64_t{headerLength} + int64_t{recordLength} - 2;
  return static_cast<int32_t>(numerator / int64_t{recordLength});
}

// Byte offset of byte 1 of record n (1-based): H + (n - 1) * L, in 32 bits.
constexpr uint32_t FixedRecordOffset(uint32_t headerLength, uint32_t recordLength,
                                     int32_t recordNumber) {
  return headerLength + static_cast<uint32_t>(recordNumber - 1) * recordLength;
}

static_assert(FixedRecordCount(100, 0, 10) == 10 && FixedRecordCount(102, 0, 10) == 11);
static_assert(FixedRecordCount(0x7FFFFFFF, 0, 1) == 0x7FFFFFFE);  // no 32-bit wrap
static_assert(FixedRecordOffset(97, 32, 3) == 161);

}  // namespace quilvex
