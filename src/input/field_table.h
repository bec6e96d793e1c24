// The FieldTable: where the fields of the current delimited record lie in the IoBuffer. Its
// entry 0 holds the delimited format's delimiter and quote bytes and the field count.
#pragma once

#include <array>
#include <cstdint>

namespace quilvex {

// Field numbers and field lengths of a delimited record are counted in 16 bits, so the table
// has room for every field a 65,535-byte record can hold.
inline constexpr uint32_t MaxFields = 65535;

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

}  // namespace quilvex
