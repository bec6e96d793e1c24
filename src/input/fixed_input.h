// Fixed-length and dBASE records: their count from the file size and their positions.
#pragma once

#include <cstdint>

namespace quilvex {

// (S - H + L - 2) div L, truncated toward zero: whole records plus a last partial record of at
// least two bytes. The result is a signed 32-bit count (negative or 0: no record); the sum is
// formed without 32-bit wrap-around, so sizes just below 2 GiB count correctly.
int32_t FixedRecordCount(uint32_t fileSize, uint16_t headerLength, uint16_t recordLength);

// Byte offset of byte 1 of record n (1-based): H + (n - 1) * L, in 32 bits.
uint32_t FixedRecordOffset(uint16_t headerLength, uint16_t recordLength, int32_t recordNumber);

// True while Job().sort.recordNumber <= the record count of the current input file, worked out
// from the size recorded when it was opened (no system call per record).
bool FixedRecordAvailable();

// Code 26 for a fixed-length or dBASE input of 2 GiB or more (called at the start of the sort).
void CheckFixedInputSizes();

}  // namespace quilvex
