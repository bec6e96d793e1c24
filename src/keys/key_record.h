// The key record layout: the key bytes, then a 7-byte trailer of the file index, the
// big-endian record locator and the little-endian record length. Plain unsigned byte order of
// two key records is the order in which their records are written.
#pragma once

#include <cstdint>

namespace quilvex {

inline constexpr uint32_t KeyTrailerLength = 7;
inline constexpr uint32_t TrailerFileIndexOffset = 0;     // from the start of the trailer
inline constexpr uint32_t TrailerLocatorOffset = 1;       // 4 bytes, most significant first
inline constexpr uint32_t TrailerRecordLengthOffset = 5;  // 2 bytes, low byte first
// The sort's pivot and swap areas hold 1,032 bytes.
inline constexpr uint32_t MaxKeyRecordLength = 1032;

static_assert(TrailerLocatorOffset + 4 == TrailerRecordLengthOffset);
static_assert(TrailerRecordLengthOffset + 2 == KeyTrailerLength);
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

// Views of the trailer of a key record of length `keyRecordLength`.
inline uint8_t* TrailerOf(uint8_t* keyRecord, uint32_t keyRecordLength) {
  return keyRecord + keyRecordLength - KeyTrailerLength;
}
inline const uint8_t* TrailerOf(const uint8_t* keyRecord, uint32_t keyRecordLength) {
  return keyRecord + keyRecordLength - KeyTrailerLength;
}

}  // namespace quilvex
