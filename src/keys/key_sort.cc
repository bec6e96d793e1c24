// Key records compared in a sort order (key order or trailer order: the one key order of
// key_order.h from their first compared byte) and the in-memory sort of a buffer of key
// records, a non-recursive quicksort with a fixed range stack and a fixed pivot area,
// continuing with the part whose size difference is smaller and pushing the other.
//
// The quicksort moves 16-byte sort entries instead of whole key records: each entry holds the
// first eight compared bytes of its record as one big-endian word and the record's address.
// Its comparison is the key order's own: two entries whose words differ are ordered by the
// words alone, equal words by the rest of the records' compared bytes. Every comparison
// therefore has the outcome the bytes themselves give, so the partitions, swaps and pending
// ranges are those of the sort over the records. The records are laid out in the entries'
// order once, at the end.
#include "keys/key_sort.h"

#include <cstring>

#include "keys/key_order.h"
#include "keys/key_record.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

constexpr uint32_t MaxPendingRanges = 500;
static_assert(MaxSortedRecords * KeyTrailerLength <= KeyBufferLimit);

// The first compared byte: the first key byte, or the trailer's file index byte.
inline uint32_t CompareStart(uint32_t length, SortOrder order, uint32_t locatorWidth) {
  return order == SortOrder::Trailer ? length - TrailerLengthFor(locatorWidth) : 0;
}

// The sort word of a record's compared bytes from `start`, `compared` of them: KeyWord of
// those bytes, or with fewer than eight, a word in the same order. Seven happen in trailer
// order (the trailer's seven bytes) and in a key record of the trailer alone: with a key byte
// before them the word is loaded one byte early and that byte dropped (the seven bytes fill its
// low end); without one it is put together byte by byte, so that no byte outside the record is
// read.
inline uint64_t SortWord(const uint8_t* record, uint32_t start, uint32_t compared) {
  if (compared >= 8) return LoadBigEndian(record + start);
  if (start > 0) return LoadBigEndian(record + start - 1) & (~uint64_t{0} >> 8);
  return KeyWord(record + start, compared);
}

}  // namespace

bool CompareKeyRecords(const uint8_t* a, const uint8_t* b, uint32_t length, SortOrder order,
                       KeyQuestion question, uint32_t locatorWidth) {
  const uint32_t start = CompareStart(length, order, locatorWidth);
  const int sign = CompareKeyOrder(a + start, b + start, length - start);
  return question == KeyQuestion::Less ? sign < 0 : sign > 0;
}

SortOutcome SortKeyRecords(uint8_t* buffer, uint32_t count, SortOrder order, uint32_t length,
                           uint32_t locatorWidth, KeySortArea& area) {
  auto& entries = area.entries;
  auto& rangeStack = area.rangeStack;
  uint8_t* holdArea = area.holdArea.data();
  const uint32_t start = CompareStart(length, order, locatorWidth);
  const uint32_t compared = length - start;
  SortOutcome outcome;
  SortTrace& trace = outcome.trace;

  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t* record = buffer + r * length;
    entries[r] = SortEntry{SortWord(record, start, compared), record};
  }

  // Entry r (1-based), the pivot's copy and the comparisons against it.
  auto entry = [&](uint32_t r) -> SortEntry& { return entries[r - 1]; };
  SortEntry pivot{};
  auto pivotOrder = [&](uint32_t r) {
    ++trace.comparisons;
    const SortEntry& e = entry(r);
    return CompareKeyOrder(KeyOrderSide{e.word, e.record + start},
                           KeyOrderSide{pivot.word, pivot.record + start}, compared);
  };
  auto sortsAfterPivot = [&](uint32_t r) { return pivotOrder(r) > 0; };
  auto sortsBeforePivot = [&](uint32_t r) { return pivotOrder(r) < 0; };

  uint32_t pending = 0;
  // False when the stack is full: the sort ends there.
  auto push = [&](uint16_t low, uint16_t high) {
    if (pending == RangeStackPlaces) return false;
    rangeStack[pending++] = SortRange{low, high};
    if (pending > trace.deepestPending) trace.deepestPending = pending;
    return true;
  };
  auto overflow = [&] {
    outcome.rangesOverflowed = true;
    return outcome;
  };

  if (!push(1, static_cast<uint16_t>(count))) return overflow();
  while (pending > 0) {
    if (pending >= MaxPendingRanges) return overflow();
    const SortRange taken = rangeStack[--pending];
    uint16_t low = taken.low;
    uint16_t high = taken.high;
    while (low < high) {
      ++trace.partitions;
      const uint16_t p = static_cast<uint16_t>((uint32_t{low} + high) / 2 + 1);
      pivot = entry(p);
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
          ++trace.swaps;
          const SortEntry held = entry(i);
          entry(i) = entry(j);
          entry(j) = held;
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
        if (!push(leftLow, leftHigh)) return overflow();
        low = rightLow;
        high = rightHigh;
      } else {
        if (!push(rightLow, rightHigh)) return overflow();
        low = leftLow;
        high = leftHigh;
      }
    }
  }

  // The records in the entries' order, moved in place cycle by cycle: each record is copied
  // once, plus one copy per cycle through the hold area.
  auto placeOf = [&](uint32_t r) {
    return static_cast<uint32_t>((entries[r].record - buffer) / length);
  };
  for (uint32_t r = 0; r < count; ++r) {
    if (placeOf(r) == r) continue;
    std::memcpy(holdArea, buffer + r * length, length);
    uint32_t to = r;
    for (;;) {
      const uint32_t from = placeOf(to);
      entries[to].record = buffer + to * length;  // in place from now on
      if (from == r) {
        std::memcpy(buffer + to * length, holdArea, length);
        break;
      }
      std::memcpy(buffer + to * length, buffer + from * length, length);
      to = from;
    }
  }
  return outcome;
}

SortTrace SortKeyBuffer(uint8_t* buffer, uint32_t count, SortOrder order) {
  JobState& job = Job();
  const SortOutcome outcome = SortKeyRecords(buffer, count, order, job.sort.keyRecordLength,
                                             job.sort.locatorWidth, job.keySort);
  if (outcome.rangesOverflowed) AbortRun(ErrInsufficientMemory);
  return outcome.trace;
}

}  // namespace quilvex
