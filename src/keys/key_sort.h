// Key records compared in a sort order, and the non-recursive in-memory quicksort of a buffer
// of key records.
#pragma once

#include <cstdint>

#include "keys/key_record.h"
#include "keys/records.h"

namespace quilvex {

enum class KeyQuestion { Less, Greater };

// The order key records are compared in: key order from the first key byte (the sort's own),
// or trailer order from the trailer's file index byte (by file, then by position: the order
// in which the output batch reads its records).
enum class SortOrder { Key, Trailer };

// Compares two key records of `length` bytes, trailers of a `locatorWidth`-byte locator, in
// the order given.
[[nodiscard]] bool CompareKeyRecords(const uint8_t* a, const uint8_t* b, uint32_t length,
                                     SortOrder order, KeyQuestion question,
                                     uint32_t locatorWidth = NarrowLocatorWidth);

// What one sort did: its comparisons of a record with the pivot, its partitions, its swaps
// and the most ranges that were pending at once. Equal figures on equal inputs show that two
// builds of the sort take the same course.
struct SortTrace {
  uint64_t comparisons = 0;
  uint32_t partitions = 0;
  uint32_t swaps = 0;
  uint32_t deepestPending = 0;
};

// What the sort of a buffer says: its trace, and whether its ranges overflowed (500 pending
// at once, or a push onto a full stack), which leaves the buffer in no particular order.
struct SortOutcome {
  SortTrace trace;
  bool rangesOverflowed = false;
};

// Sorts `count` key records of `length` bytes (trailers of a `locatorWidth`-byte locator) in
// place in the order given, in the work areas given; at most 8,191 of them, as many as a key
// buffer or the output batch can hold. Touches nothing else, so any thread may run it on a
// buffer and work areas of its own.
[[nodiscard]] SortOutcome SortKeyRecords(uint8_t* buffer, uint32_t count, SortOrder order,
                                         uint32_t length, uint32_t locatorWidth, KeySortArea& area);

// The same with the run's key record length and trailer and the job state's work areas; 500
// pending ranges end the run with error 10.
SortTrace SortKeyBuffer(uint8_t* buffer, uint32_t count, SortOrder order);

}  // namespace quilvex
