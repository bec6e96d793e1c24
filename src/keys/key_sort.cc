// Key comparison and the in-memory sort of a buffer of key records: a non-recursive quicksort
// with a fixed range stack and fixed pivot and swap areas, continuing with the part whose size
// difference is smaller and pushing the other.
#include "keys/key_sort.h"

#include <cstring>

#include "keys/key_record.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

constexpr uint32_t RangeStackPlaces = 512;
constexpr uint32_t MaxPendingRanges = 500;

struct Range {
  uint16_t low;
  uint16_t high;
};

// The sort's fixed work areas, reused by every call.
Range rangeStack[RangeStackPlaces];
uint8_t pivotArea[MaxKeyRecordLength];
uint8_t swapArea[MaxKeyRecordLength];

// The first compared byte: the first key byte, or the trailer's file index byte.
inline uint32_t CompareStart(uint32_t length, bool trailerOrder) {
  return trailerOrder ? length - KeyTrailerLength : 0;
}

// memcmp of two key records' compared bytes. Most records differ in their first eight
// bytes; those are compared as one big-endian word before memcmp takes over.
inline int CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  if (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
    return std::memcmp(a + 8, b + 8, n - 8);
  }
  return std::memcmp(a, b, n);
}

}  // namespace

bool CompareKeyRecords(const uint8_t* a, const uint8_t* b, uint32_t length, bool trailerOrder,
                       KeyQuestion question) {
  const uint32_t start = CompareStart(length, trailerOrder);
  const int order = CompareBytes(a + start, b + start, length - start);
  return question == KeyQuestion::Less ? order < 0 : order > 0;
}

bool CompareKeys(const uint8_t* a, const uint8_t* b, KeyQuestion question) {
  const SortState& sort = Job().sort;
  return CompareKeyRecords(a, b, sort.keyRecordLength, sort.trailerOrder, question);
}

void SortKeyBuffer(uint8_t* buffer, uint32_t count) {
  const SortState& sort = Job().sort;
  const uint32_t length = sort.keyRecordLength;
  const uint32_t start = CompareStart(length, sort.trailerOrder);
  const uint32_t compared = length - start;
  // Record r (1-based) and the comparisons against the pivot's copy.
  auto record = [&](uint32_t r) { return buffer + (r - 1) * length; };
  auto sortsAfterPivot = [&](uint32_t r) {
    return CompareBytes(record(r) + start, pivotArea + start, compared) > 0;
  };
  auto sortsBeforePivot = [&](uint32_t r) {
    return CompareBytes(record(r) + start, pivotArea + start, compared) < 0;
  };

  uint32_t pending = 0;
  auto push = [&](uint16_t low, uint16_t high) {
    if (pending == RangeStackPlaces) AbortRun(ErrInsufficientMemory);
    rangeStack[pending++] = Range{low, high};
  };

  push(1, static_cast<uint16_t>(count));
  while (pending > 0) {
    if (pending >= MaxPendingRanges) AbortRun(ErrInsufficientMemory);
    const Range taken = rangeStack[--pending];
    uint16_t low = taken.low;
    uint16_t high = taken.high;
    while (low < high) {
      const uint16_t p = static_cast<uint16_t>((uint32_t{low} + high) / 2 + 1);
      std::memcpy(pivotArea, record(p), length);
      uint16_t i = static_cast<uint16_t>(low - 1);
      uint16_t j = static_cast<uint16_t>(high + 1);
      do {
        do {
          ++i;
        } while (!(i > j || i == p || sortsAfterPivot(i)));
        do {
          --j;
        } while (!(i > j || j == p || sortsBeforePivot(j)));
        if (i < j) {
          std::memcpy(swapArea, record(i), length);
          std::memcpy(record(i), record(j), length);
          std::memcpy(record(j), swapArea, length);
        }
      } while (i < j);

      uint16_t leftLow = low, leftHigh, rightLow, rightHigh = high;
      if (i == j) {
        leftHigh = static_cast<uint16_t>(j - 1);
        rightLow = static_cast<uint16_t>(j + 1);
      } else {
        leftHigh = j;
        rightLow = i;
      }
      // Unsigned 16-bit differences: an empty part counts as the larger one.
      const uint16_t rightSpan = static_cast<uint16_t>(rightHigh - rightLow);
      const uint16_t leftSpan = static_cast<uint16_t>(leftHigh - leftLow);
      if (rightSpan < leftSpan) {
        push(leftLow, leftHigh);
        low = rightLow;
        high = rightHigh;
      } else {
        push(rightLow, rightHigh);
        low = leftLow;
        high = leftHigh;
      }
    }
  }
}

}  // namespace quilvex
