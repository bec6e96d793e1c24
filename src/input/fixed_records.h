// The two formulas of fixed-length and dBASE records, each written once: how many records a
// file of a given size holds (from its size, never by scanning), and where record n starts.
// Pass 1, the key builder, the trailer decoder and so the output batch all take them from here.
#pragma once

#include <cstdint>

namespace quilvex {

// (S - H + L - 2) div L, truncated toward zero: whole records plus a last partial record of at
// least two bytes. The result is a signed count (negative or 0: no record), formed in 64 bits,
// so that inputs of any size count correctly.
[[nodiscard]] constexpr int64_t FixedRecordCount(uint64_t fileSize, uint16_t headerLength,
                                                 uint16_t recordLength) {
  if (recordLength == 0) return 0;
  // Division truncates toward zero, so a file shorter than its header counts no records.
  const int64_t numerator =
      static_cast<int64_t>(fileSize) - int64_t{headerLength} + int64_t{recordLength} - 2;
  return numerator / int64_t{recordLength};
}

// Byte offset of byte 1 of record n (1-based): H + (n - 1) * L.
[[nodiscard]] constexpr uint64_t FixedRecordOffset(uint32_t headerLength, uint32_t recordLength,
                                                   int64_t recordNumber) {
  return headerLength + static_cast<uint64_t>(recordNumber - 1) * recordLength;
}

static_assert(FixedRecordCount(100, 0, 10) == 10 && FixedRecordCount(102, 0, 10) == 11);
static_assert(FixedRecordCount(0x7FFFFFFF, 0, 1) == 0x7FFFFFFE);
static_assert(FixedRecordCount(uint64_t{1} << 33, 0, 1) == (int64_t{1} << 33) - 1);
static_assert(FixedRecordOffset(97, 32, 3) == 161);
static_assert(FixedRecordOffset(0, 2, int64_t{1} << 31) == (uint64_t{1} << 32) - 2);

}  // namespace quilvex
