// Record retrieval and output: terminated records fetched through their trailers in the order
// the final merge chooses them; fixed-length and dBASE records gathered into an output batch
// and read forward per file. Both fetch through the fetch queue.
#pragma once

#include <array>
#include <cstdint>

#include "keys/key_record.h"

namespace quilvex {

// A record the final merge has chosen and not fetched yet: where its bytes are, and whether the
// trailer named a record of the inputs at all.
struct ChosenRecord {
  RecordPlace place;
  bool named = false;
};

// 1 for terminated records; else 65535 div max(record length, key record length).
[[nodiscard]] uint16_t BatchCapacityFor(uint16_t fixedLength, uint16_t keyRecordLength);

// Where a fetched record goes: straight to the output (terminated records of the final merge,
// in key order), or into its slot of the output batch (fixed-length and dBASE records, fetched
// in trailer order and written with the batch).
enum class FetchTo { Output, BatchSlot };

// The records chosen and not fetched yet. Records fetched in key order are spread over the
// whole input, and the translation of each one's address is a page-table walk of its own:
// announced back to back, a group's walks and reads overlap instead of following one another.
// So the chosen records are announced in groups of FetchGroup and fetched one group later, in
// the order they were chosen; each trailer is decoded once, when its key record is chosen.
class FetchQueue {
 public:
  static constexpr uint32_t FetchGroup = 16;

  explicit FetchQueue(FetchTo to) : to_(to) {}

  // Takes the next key record; when its group is complete, announces the group and fetches
  // the group before it.
  void Choose(const uint8_t* keyRecord);
  // Fetches every record still waiting, in order.
  void FetchRest();

 private:
  void Fetch(const ChosenRecord& chosen) const;

  FetchTo to_;
  std::array<ChosenRecord, 2 * FetchGroup> chosen_;
  // Records chosen; those up to two groups back are fetched. (64-bit, so that the count never
  // wraps, however many records the inputs hold.)
  uint64_t count_ = 0;
};

// When input file 1 holds at least one byte and its last byte is 0x1A, writes one 0x1A to the
// output (after its last record).
void WriteEndOfFileByte();

// Adds a key record to the output batch; flushes the batch when it is full.
void AddToOutputBatch(const uint8_t* keyRecord);

// Fetches and writes every record of the batch in key order and empties it.
void FlushOutputBatch();

// Reads a chosen fixed-length or dBASE record into its slot of the batch's records (the
// IoBuffer); one its trailer did not name is the failure report (100).
void ReadIntoBatchSlot(const ChosenRecord& chosen);

}  // namespace quilvex
