// Numeric field keys: a delimited field's text turned into a 12-byte key whose unsigned byte
// order is the numeric order of the values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quilvex {

inline constexpr uint32_t NumericKeyLength = 12;

// Writes the NumericKey of the field (its first 255 bytes count) and returns keepBits for this
// record: `ascending` for an empty or non-negative field, its opposite for a negative one.
[[nodiscard]] bool NormaliseNumericField(const uint8_t* field, size_t length, bool ascending,
                                         uint8_t* dest);

}  // namespace quilvex
