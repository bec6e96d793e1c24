// Numeric field keys: a delimited field's text turned into a 12-byte key whose unsigned byte
// order is the numeric order of the values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobspec/key_direction.h"

namespace quilvex {

inline constexpr uint32_t NumericKeyLength = 12;

// Writes the NumericKey of the field (its first 255 bytes count) and returns keepBits for this
// record: true for an empty or non-negative field in ascending order and for a negative one in
// descending order, false otherwise (the key's bits are then inverted).
[[nodiscard]] bool NormaliseNumericField(const uint8_t* field, size_t length,
                                         KeyDirection direction, uint8_t* dest);

}  // namespace quilvex
