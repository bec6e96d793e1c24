// The terminated and delimited record reader: cuts the next record of the current input file
// out at its terminator into the IoBuffer and, for delimited formats, fills the FieldTable.
#pragma once

#include <cstdint>

namespace quilvex {

// Reads the next record of input file Job().sort.currentFile. Before the first call on a file
// the caller sets ioBufferCount and recordLength to 0. True: a record of recordLength bytes
// (terminator included) lies at the start of the IoBuffer. False: the file holds no further
// record. A record longer than 65,535 bytes ends the run with error 41.
bool ReadTerminatedRecord(uint16_t& recordLength);

// The same reader written as the plain one-byte-per-step scan. It hands over exactly the
// records and fields ReadTerminatedRecord does, and is kept so that the tests can compare the
// two on any input.
bool ReadTerminatedRecordReference(uint16_t& recordLength);

}  // namespace quilvex
