// The end-of-file byte 0x1A: a file's closing byte that is not part of its last record. The
// reader leaves it out of an unterminated last record, the output carries one of input file 1
// to its end, and a partial fixed-length record loses it.
#pragma once

#include <cstdint>

namespace quilvex {

inline constexpr uint8_t EndOfFileByte = 0x1A;

}  // namespace quilvex
