// The end-of-file byte 0x1A: a file's closing byte that is not part of its last record. The
// reader leaves it out of an unterminated last record, the output carries one of input file 1
// to its end, and a partial fixed-length record loses it.
#pragma once

#include <cstdint>

namespace quilvex {

inline constexpr uint8_t EndOfFileByte = 0x1A;

// Whether the `count` bytes at `bytes`, read up to the end of an input, end in its end-of-file
// byte: the input's last byte is 0x1A.
[[nodiscard]] inline bool EndsInEndOfFileByte(const uint8_t* bytes, uint64_t count) {
  return count > 0 && bytes[count - 1] == EndOfFileByte;
}

}  // namespace quilvex
