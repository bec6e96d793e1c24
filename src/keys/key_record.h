// The key record layout: the key bytes, then a 7-byte trailer of the file index, the
// big-endian record locator and the little-endian record length. Plain unsigned byte order of
// two key records is the order in which their records are written.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "input/fixed_records.h"

namespace quilvex {

inline constexpr uint32_t KeyTrailerLength = 7;
inline constexpr uint32_t TrailerFileIndexOffset = 0;     // from the start of the trailer
inline constexpr uint32_t TrailerLocatorOffset = 1;       // 4 bytes, most significant first
inline constexpr uint32_t TrailerRecordLengthOffset = 5;  // 2 bytes, low byte first
// The sort's pivot and swap areas hold 1,032 bytes.
inline constexpr uint32_t MaxKeyRecordLength = 1032;

static_assert(TrailerLocatorOffset + 4 == TrailerRecordLengthOffset);
static_assert(TrailerRecordLengthOffset + 2 == KeyTrailerLength);

// Fixed-length and dBASE records have no length of their own in the trailer (the builder
// writes 0 there): in the output batch the same two bytes carry the record's slot, its place
// in the batch's key order, so that the slot travels with the key record through the batch's
// sort in trailer order.
inline constexpr uint32_t TrailerBatchSlotOffset = TrailerRecordLengthOffset;
static_assert(MaxKeyRecordLength * (65535 / MaxKeyRecordLength) <= 65535);

inline void PutLocator(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t GetLocator(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void PutLength16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline uint16_t GetLength16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline void PutBatchSlot(uint8_t* trailer, uint16_t slot) {
  PutLength16(trailer + TrailerBatchSlotOffset, slot);
}
inline uint16_t GetBatchSlot(const uint8_t* trailer) {
  return GetLength16(trailer + TrailerBatchSlotOffset);
}

// The first eight of the `n` compared bytes at `p` as one big-endian word, the word the sort
// and the merge compare first. Fewer than eight bytes (a key record of the trailer alone) fill
// the word's high end and leave its low end zero; no byte past p + n is read.
inline uint64_t KeyWord(const uint8_t* p, uint32_t n) {
  uint64_t x = 0;
  if (n >= 8) {
    std::memcpy(&x, p, 8);
    return __builtin_bswap64(x);
  }
  for (uint32_t i = 0; i < n; ++i) x |= uint64_t{p[i]} << (56 - 8 * i);
  return x;
}

// Views of the trailer of a key record of length `keyRecordLength`.
inline uint8_t* TrailerOf(uint8_t* keyRecord, uint32_t keyRecordLength) {
  return keyRecord + keyRecordLength - KeyTrailerLength;
}
inline const uint8_t* TrailerOf(const uint8_t* keyRecord, uint32_t keyRecordLength) {
  return keyRecord + keyRecordLength - KeyTrailerLength;
}

// What the trailers of a run may name: the input files 1..fileCount and, for each, the size
// recorded when it was opened. Terminated records may run past that size by at most the
// terminator (an unterminated last record counts one); fixed-length and dBASE records are
// numbered from 1 after the header, the last one partial when at least two of its bytes exist.
struct TrailerLimits {
  uint8_t fileCount = 0;
  std::array<uint64_t, 9> fileSize{};  // 1..fileCount (eight inputs at most)
  uint32_t terminatorLength = 0;
  uint32_t fixedLength = 0;  // 0: terminated or delimited records
  uint32_t headerLength = 0;
  std::array<int32_t, 9> recordCount{};  // fixed-length records: FixedRecordCount of each input
};

// The record a trailer names.
struct RecordPlace {
  uint8_t fileIndex = 0;
  uint32_t offset = 0;     // the record's first byte in its file
  uint16_t length = 0;     // the record's length: the recorded one, or the fixed length
  uint16_t batchSlot = 0;  // fixed-length records in the output batch: the record's slot
};

// Reads a trailer and checks it against the limits: false when it names no record of the
// run's inputs (a run file that was not left as written), so that nothing is ever fetched
// from outside an input or through an index beyond the input table.
inline bool DecodeTrailer(const uint8_t* trailer, const TrailerLimits& limits, RecordPlace& place) {
  place.fileIndex = trailer[TrailerFileIndexOffset];
  const uint32_t locator = GetLocator(trailer + TrailerLocatorOffset);
  if (place.fileIndex < 1 || place.fileIndex > limits.fileCount) return false;
  if (limits.fixedLength == 0) {
    const uint64_t size = limits.fileSize[place.fileIndex];
    place.offset = locator;
    place.length = GetLength16(trailer + TrailerRecordLengthOffset);
    place.batchSlot = 0;
    return locator < size && place.length >= limits.terminatorLength &&
           uint64_t{locator} + place.length <= size + limits.terminatorLength;
  }
  // The locator is the record's number, 1 up to the input's record count.
  place.length = static_cast<uint16_t>(limits.fixedLength);
  place.batchSlot = GetBatchSlot(trailer);
  if (locator < 1 || locator > uint32_t(std::max(limits.recordCount[place.fileIndex], 0)))
    return false;
  place.offset = FixedRecordOffset(limits.headerLength, limits.fixedLength, int32_t(locator));
  return true;
}

}  // namespace quilvex
