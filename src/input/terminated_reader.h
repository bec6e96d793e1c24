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

// A record handed over where it lies: in the input's mapping, or at the start of the IoBuffer.
struct RecordInPlace {
  const uint8_t* bytes = nullptr;
  uint16_t length = 0;  // terminator included; 0: the file holds no further record
};

// ReadTerminatedRecord for records that are not delimited, without the copy where the input's
// mapping shows the whole record: the record is handed over in the mapping, and the pieces the
// copy would have read are passed over there instead (Job().sort.ioBufferCount counts the held
// bytes as ever, the IoBuffer does not hold them). Elsewhere the held bytes are copied into the
// IoBuffer and the record is cut there, as ReadTerminatedRecord cuts it. `previous` is the
// record the previous call handed over ({} before a file's first record); the records, the
// reads of the input and every failure are those of ReadTerminatedRecord.
[[nodiscard]] RecordInPlace ReadTerminatedRecordInPlace(RecordInPlace previous);

}  // namespace quilvex
