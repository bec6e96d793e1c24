// The sort keys' records: the work areas of the in-memory sort (its range stack, its sort
// entries and the hold area of the final layout), kept in the job state and reused by every
// sort of a key buffer or an output batch.
#pragma once

#include <array>
#include <cstdint>

#include "keys/key_record.h"

namespace quilvex {

inline constexpr uint32_t RangeStackPlaces = 512;
// The most key records a sort takes: a buffer of 65,535 bytes of the shortest key record, the
// trailer alone (a key on a dBASE field of width 0).
inline constexpr uint32_t MaxSortedRecords = 65535 / KeyTrailerLength;
static_assert(MaxSortedRecords <= 65535, "record numbers are 16-bit");

// A range of record numbers (1-based) still to be sorted.
struct SortRange {
  uint16_t low;
  uint16_t high;
};

// What the quicksort moves instead of a whole key record.
struct SortEntry {
  uint64_t word;          // the first eight compared bytes, most significant first
  const uint8_t* record;  // the key record's place in the buffer being sorted
};
static_assert(sizeof(SortEntry) == 16);

struct KeySortArea {
  std::array<SortRange, RangeStackPlaces> rangeStack;
  std::array<SortEntry, MaxSortedRecords> entries;
  std::array<uint8_t, MaxWideKeyRecordLength> holdArea;
};

}  // namespace quilvex
