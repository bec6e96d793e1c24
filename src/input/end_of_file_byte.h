// The end-of-file byte: a 0x1A at the end of input file 1 is carried to the end of the output.
#pragma once

namespace quilvex {

inline constexpr unsigned char EndOfFileByte = 0x1A;

// When input file 1 holds at least one byte and its last byte is 0x1A, writes one 0x1A to the
// output.
void WriteEndOfFileByte();

}  // namespace quilvex
