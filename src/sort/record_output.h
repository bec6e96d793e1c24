// Record retrieval and output: terminated records fetched one at a time through their trailer;
// fixed-length and dBASE records gathered into an output batch read forward per file.
#pragma once

#include <cstdint>

namespace quilvex {

// 1 for terminated records; else 65535 div max(record length, key record length).
uint16_t BatchCapacityFor(uint16_t fixedLength, uint16_t keyRecordLength);

// Fetches the record of a key record of the final merge and writes it to the output.
void FetchAndWriteRecord(const uint8_t* keyRecord);

// Tells the input file that the record of this key record will be fetched soon.
void AnnounceRecord(const uint8_t* keyRecord);

// When input file 1 holds at least one byte and its last byte is 0x1A, writes one 0x1A to the
// output (after its last record).
void WriteEndOfFileByte();

// Adds a key record to the output batch; flushes the batch when it is full.
void AddToOutputBatch(const uint8_t* keyRecord);

// Fetches and writes every record of the batch in key order and empties it.
void FlushOutputBatch();

}  // namespace quilvex
