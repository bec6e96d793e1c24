// The terminated and delimited record reader: cuts the next record of the current input file
// out at its terminator into the IoBuffer and, for delimited formats, fills the FieldTable.
#pragma once

#include <cstdint>

namespace quilvex {

// Reads the next record of input file Job().sort.currentFile, after dropping the record of
// `previousLength` bytes that the previous call handed over (0 before the first call on a
// file, when the caller also sets ioBufferCount to 0). Returns the new record's length,
// terminator included, with the record at the start of the IoBuffer; 0 when the file holds no
// further record. A record longer than 65,535 bytes ends the run with error 41.
[[nodiscard]] uint16_t ReadTerminatedRecord(uint16_t previousLength);

// The plain scan, one byte per step. ReadTerminatedRecord uses it when a terminator byte is
// also the delimiter or the quote (the quick scan's shortcuts do not hold there); for every
// other format it hands over exactly the records and fields the quick scan does, which the
// tests check on any input.
[[nodiscard]] uint16_t ReadTerminatedRecordByteByByte(uint16_t previousLength);

}  // namespace quilvex
