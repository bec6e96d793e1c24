// The key record layout: the key bytes, then the trailer of the file index, the big-endian
// record locator and the little-endian record length. Plain unsigned byte order of two key
// records is the order in which their records are written. The locator is 4 bytes wide (the
// 7-byte trailer) in every job whose inputs are all below 4 GiB, and 6 bytes wide (the 9-byte
// wide trailer) in a job with a larger input; the record length always takes the last two
// bytes of the key record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "input/fixed_records.h"
#include "jobspec/records.h"

namespace quilvex {

// KeyTrailerLength and MaxKeyRecordLength, the limits of the key parameter, are the job's
// (jobspec/records.h).
inline constexpr uint32_t TrailerFileIndexOffset = 0;     // from the start of the trailer
inline constexpr uint32_t TrailerLocatorOffset = 1;       // 4 bytes, most significant first
inline constexpr uint32_t TrailerRecordLengthOffset = 5;  // 2 bytes, low byte first
inline constexpr uint32_t NarrowLocatorWidth = 4;
// The wide trailer: the same fields with a 6-byte locator.
inline constexpr uint32_t WideLocatorWidth = 6;
inline constexpr uint32_t WideKeyTrailerLength = 9;
// Inputs below this size fit the 4-byte locator: their jobs use the 7-byte trailer.
inline constexpr uint64_t NarrowInputLimit = uint64_t{1} << 32;
// Inputs of this size or more fit no locator at all (256 TiB, error 26).
inline constexpr uint64_t WideInputLimit = uint64_t{1} << (8 * WideLocatorWidth);

// The longest key record of a job with the wide trailer; the sort's hold area holds it.
inline constexpr uint32_t MaxWideKeyRecordLength =
    MaxKeyRecordLength + WideKeyTrailerLength - KeyTrailerLength;

[[nodiscard]] constexpr uint32_t TrailerLengthFor(uint32_t locatorWidth) {
  return 3 + locatorWidth;
}
[[nodiscard]] constexpr uint32_t TrailerRecordLengthOffsetFor(uint32_t locatorWidth) {
  return 1 + locatorWidth;
}

static_assert(TrailerLocatorOffset + 4 == TrailerRecordLengthOffset);
static_assert(TrailerRecordLengthOffset + 2 == KeyTrailerLength);
static_assert(TrailerLengthFor(NarrowLocatorWidth) == KeyTrailerLength);
static_assert(TrailerRecordLengthOffsetFor(NarrowLocatorWidth) == TrailerRecordLengthOffset);
static_assert(TrailerLengthFor(WideLocatorWidth) == WideKeyTrailerLength);

// The width of the locator a job's trailers need, from the size of its largest input.
[[nodiscard]] constexpr uint32_t LocatorWidthFor(uint64_t largestInputSize) {
  return largestInputSize < NarrowInputLimit ? NarrowLocatorWidth : WideLocatorWidth;
}
static_assert(LocatorWidthFor(NarrowInputLimit - 1) == NarrowLocatorWidth);
static_assert(LocatorWidthFor(NarrowInputLimit) == WideLocatorWidth);

// Fixed-length and dBASE records have no length of their own in the trailer (the builder
// writes 0 there): in the output batch the same two bytes carry the record's slot, its place
// in the batch's key order, so that the slot travels with the key record through the batch's
// sort in trailer order.
inline constexpr uint32_t TrailerBatchSlotOffset = TrailerRecordLengthOffset;
static_assert(MaxWideKeyRecordLength * (65535 / MaxWideKeyRecordLength) <= 65535);

// The locator, `width` bytes, most significant first (the two widths of the job's trailers
// written straight, as the key builder writes one for every record).
inline void PutLocator(uint8_t* p, uint64_t v, uint32_t width) {
  if (width == NarrowLocatorWidth) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    return;
  }
  for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * (width - 1 - i)));
}
[[nodiscard]] inline uint64_t GetLocator(const uint8_t* p, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}
// The 4-byte locator of the 7-byte trailer.
inline void PutLocator(uint8_t* p, uint32_t v) { PutLocator(p, v, NarrowLocatorWidth); }
[[nodiscard]] inline uint32_t GetLocator(const uint8_t* p) {
  return static_cast<uint32_t>(GetLocator(p, NarrowLocatorWidth));
}
inline void PutLength16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
[[nodiscard]] inline uint16_t GetLength16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The batch slot in a trailer with a locator of `locatorWidth` bytes.
inline void PutBatchSlot(uint8_t* trailer, uint16_t slot,
                         uint32_t locatorWidth = NarrowLocatorWidth) {
  PutLength16(trailer + TrailerRecordLengthOffsetFor(locatorWidth), slot);
}
[[nodiscard]] inline uint16_t GetBatchSlot(const uint8_t* trailer,
                                           uint32_t locatorWidth = NarrowLocatorWidth) {
  return GetLength16(trailer + TrailerRecordLengthOffsetFor(locatorWidth));
}

// Views of the trailer of a key record of length `keyRecordLength` (its last 3 + locatorWidth
// bytes).
[[nodiscard]] inline uint8_t* TrailerOf(uint8_t* keyRecord, uint32_t keyRecordLength,
                                        uint32_t locatorWidth = NarrowLocatorWidth) {
  return keyRecord + keyRecordLength - TrailerLengthFor(locatorWidth);
}
[[nodiscard]] inline const uint8_t* TrailerOf(const uint8_t* keyRecord, uint32_t keyRecordLength,
                                              uint32_t locatorWidth = NarrowLocatorWidth) {
  return keyRecord + keyRecordLength - TrailerLengthFor(locatorWidth);
}

// What the trailers of a run may name: the input files 1..fileCount and, for each, the size
// recorded when it was opened. Terminated records may run past that size by at most the
// terminator (an unterminated last record counts one); fixed-length and dBASE records are
// numbered from 1 after the header, the last one partial when at least two of its bytes exist.
struct TrailerLimits {
  uint32_t locatorWidth = NarrowLocatorWidth;  // the job's trailer: 4 or 6
  uint8_t fileCount = 0;
  std::array<uint64_t, 9> fileSize{};  // 1..fileCount (eight inputs at most)
  uint32_t terminatorLength = 0;
  uint32_t fixedLength = 0;  // 0: terminated or delimited records
  uint32_t headerLength = 0;
  std::array<int64_t, 9> recordCount{};  // fixed-length records: FixedRecordCount of each input
};

// The record a trailer names.
struct RecordPlace {
  uint8_t fileIndex = 0;
  uint64_t offset = 0;     // the record's first byte in its file
  uint16_t length = 0;     // the record's length: the recorded one, or the fixed length
  uint16_t batchSlot = 0;  // fixed-length records in the output batch: the record's slot
};

// Reads a trailer and checks it against the limits: the record it names, or nothing when it
// names no record of the run's inputs (a run file that was not left as written), so that
// nothing is ever fetched from outside an input or through an index beyond the input table.
[[nodiscard]] inline std::optional<RecordPlace> DecodeTrailer(const uint8_t* trailer,
                                                              const TrailerLimits& limits) {
  const uint32_t width = limits.locatorWidth;
  RecordPlace place;
  place.fileIndex = trailer[TrailerFileIndexOffset];
  const uint64_t locator = GetLocator(trailer + TrailerLocatorOffset, width);
  const uint8_t* lengthBytes = trailer + TrailerRecordLengthOffsetFor(width);
  if (place.fileIndex < 1 || place.fileIndex > limits.fileCount) return std::nullopt;
  if (limits.fixedLength == 0) {
    const uint64_t size = limits.fileSize[place.fileIndex];
    place.offset = locator;
    place.length = GetLength16(lengthBytes);
    place.batchSlot = 0;
    if (locator < size && place.length >= limits.terminatorLength &&
        locator + place.length <= size + limits.terminatorLength) {
      return place;
    }
    return std::nullopt;
  }
  // The locator is the record's number, 1 up to the input's record count.
  place.length = static_cast<uint16_t>(limits.fixedLength);
  place.batchSlot = GetLength16(lengthBytes);
  if (locator < 1 || locator > uint64_t(std::max<int64_t>(limits.recordCount[place.fileIndex], 0)))
    return std::nullopt;
  place.offset = FixedRecordOffset(limits.headerLength, limits.fixedLength, int64_t(locator));
  return place;
}

}  // namespace quilvex
