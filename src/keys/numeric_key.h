// Numeric field keys: a delimited field's text turned into a 12-byte key whose unsigned byte
// order is the numeric order of the values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quilvex {

inline constexpr uint32_t NumericKeyLength = 12;

// The direction of a key segment's order.
enum class KeyDirection { Ascending, Descending };

[[nodiscard]] constexpr KeyDirection DirectionOf(bool ascending) {
  return ascending ? KeyDirection::Ascending : KeyDirection::Descending;
}

// Writes the NumericKey of the field (its first 255 bytes count) and returns keepBits for this
// record: true for an empty or non-negative field in ascending order and for a negative one in
// descending order, false otherwise (the key's bits are then inverted).
[[nodiscard]] bool NormaliseNumericField(const uint8_t* field, size_t length,
                                         KeyDirection direction, uint8_t* dest);

}  // namespace quilvex
