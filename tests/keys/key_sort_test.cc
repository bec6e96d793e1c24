// Key comparison and the in-memory sort: random buffers of several key record lengths against
// a reference order, ordered, reversed and equal keys, the largest buffer, small counts and
// trailer order; and the sort over sort entries against the sort that moves whole key records,
// which takes the same course (comparisons, partitions, swaps, pending ranges, error 10).
#include "keys/key_sort.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "keys/key_record.h"
#include "shell/abort.h"
#include "shell/job_state.h"
#include "support/quicksort_orders.h"

namespace quilvex {
namespace {

using test::PivotIsAlwaysTheLargest;

using Bytes = std::vector<uint8_t>;

// A buffer of key records: key bytes from a generator, then a unique trailer (file index and
// locator from the record's input number, length bytes arbitrary).
Bytes MakeBuffer(uint32_t count, uint32_t length,
                 const std::function<uint8_t(uint32_t, uint32_t)>& keyByte, std::mt19937& random) {
  Bytes buffer(size_t{count} * length);
  for (uint32_t r = 0; r < count; ++r) {
    uint8_t* record = buffer.data() + size_t{r} * length;
    for (uint32_t i = 0; i + KeyTrailerLength < length; ++i) record[i] = keyByte(r, i);
    uint8_t* trailer = TrailerOf(record, length);
    trailer[0] = static_cast<uint8_t>(1 + random() % 8);
    PutLocator(trailer + TrailerLocatorOffset, r * 7919u + random() % 7919);
    PutLength16(trailer + TrailerRecordLengthOffset, static_cast<uint16_t>(random()));
  }
  return buffer;
}

// The buffer's records in the order std::sort gives them, comparing from `start`.
Bytes ReferenceOrder(const Bytes& buffer, uint32_t length, uint32_t start) {
  const size_t count = buffer.size() / length;
  std::vector<const uint8_t*> records;
  for (size_t r = 0; r < count; ++r) records.push_back(buffer.data() + r * length);
  std::sort(records.begin(), records.end(), [&](const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a + start, b + start, length - start) < 0;
  });
  Bytes sorted;
  for (const uint8_t* r : records) sorted.insert(sorted.end(), r, r + length);
  return sorted;
}

// The sort as it was before it moved sort entries: the same quicksort over the key records
// themselves, with a pivot copy and a swap area. Kept here to show that both take the same
// course on the same input; it counts what SortTrace counts.
SortTrace RecordMovingSort(uint8_t* buffer, uint32_t count, uint32_t length, bool trailerOrder) {
  const uint32_t start = trailerOrder ? length - KeyTrailerLength : 0;
  const uint32_t compared = length - start;
  std::vector<uint8_t> pivotArea(length), swapArea(length);
  struct Range {
    uint16_t low, high;
  };
  Range rangeStack[512];
  SortTrace trace;
  auto record = [&](uint32_t r) { return buffer + (r - 1) * length; };
  auto order = [&](uint32_t r) {
    ++trace.comparisons;
    return std::memcmp(record(r) + start, pivotArea.data() + start, compared);
  };
  uint32_t pending = 0;
  auto push = [&](uint16_t low, uint16_t high) {
    if (pending == 512) AbortRun(ErrInsufficientMemory);
    rangeStack[pending++] = Range{low, high};
    trace.deepestPending = std::max(trace.deepestPending, pending);
  };
  push(1, static_cast<uint16_t>(count));
  while (pending > 0) {
    if (pending >= 500) AbortRun(ErrInsufficientMemory);
    const Range taken = rangeStack[--pending];
    uint16_t low = taken.low, high = taken.high;
    while (low < high) {
      ++trace.partitions;
      const uint16_t p = static_cast<uint16_t>((uint32_t{low} + high) / 2 + 1);
      std::memcpy(pivotArea.data(), record(p), length);
      uint16_t i = static_cast<uint16_t>(low - 1);
      uint16_t j = static_cast<uint16_t>(high + 1);
      do {
        do {
          ++i;
        } while (!(i > j || i == p || order(i) > 0));
        do {
          --j;
        } while (!(i > j || j == p || order(j) < 0));
        if (i < j) {
          ++trace.swaps;
          std::memcpy(swapArea.data(), record(i), length);
          std::memcpy(record(i), record(j), length);
          std::memcpy(record(j), swapArea.data(), length);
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
  return trace;
}

// Key records whose rank sits in key bytes `at` and `at + 1` (every other key byte is 'k') or,
// for trailer order, in the trailer's locator. The rest of the trailer holds the record's input
// place, so no two records are equal.
Bytes RankedBuffer(const std::vector<uint32_t>& ranks, uint32_t length, uint32_t at,
                   bool rankInTrailer = false) {
  Bytes buffer(ranks.size() * length, 'k');
  for (size_t r = 0; r < ranks.size(); ++r) {
    uint8_t* record = buffer.data() + r * length;
    record[at] = static_cast<uint8_t>(ranks[r] >> 8);
    record[at + 1] = static_cast<uint8_t>(ranks[r]);
    uint8_t* trailer = TrailerOf(record, length);
    trailer[0] = 1;
    PutLocator(trailer + TrailerLocatorOffset, rankInTrailer ? ranks[r] : static_cast<uint32_t>(r));
    PutLength16(trailer + TrailerRecordLengthOffset, static_cast<uint16_t>(r * 31));
  }
  return buffer;
}

SortOrder OrderOf(bool trailerOrder) { return trailerOrder ? SortOrder::Trailer : SortOrder::Key; }

class KeySortTest : public ::testing::Test {
 protected:
  void SetUp() override { InitJobState(); }

  // Sorts the buffer in key or trailer order and checks it against the reference order.
  void SortAndCheck(Bytes buffer, uint32_t length, bool trailerOrder = false) {
    Job().sort.keyRecordLength = static_cast<uint16_t>(length);
    const Bytes expected =
        ReferenceOrder(buffer, length, trailerOrder ? length - KeyTrailerLength : 0);
    SortKeyBuffer(buffer.data(), static_cast<uint32_t>(buffer.size() / length),
                  OrderOf(trailerOrder));
    EXPECT_TRUE(buffer == expected) << "records " << buffer.size() / length << " of " << length;
  }

  std::mt19937 random{7};
};

TEST_F(KeySortTest, RandomBuffersOfSeveralLengths) {
  for (const uint32_t length : {8u, 9u, 12u, 107u, 519u, 1032u}) {
    for (const uint32_t count : {3u, 17u, 200u, 65535u / length}) {
      // Few distinct key bytes, so that many records share their keys and the trailer decides.
      const uint32_t alphabet = length < 12 ? 3 : 2;
      SortAndCheck(MakeBuffer(
                       count, length,
                       [&](uint32_t, uint32_t) { return uint8_t(random() % alphabet); }, random),
                   length);
    }
  }
}

// A key on a dBASE field of width 0 leaves the trailer alone: 9,362 key records of 7 bytes to
// a buffer. The sort word was loaded from the byte before the record (before the buffer, for
// the first), and more records than the 8,191 places of the sort's table ended with a signal.
TEST_F(KeySortTest, KeyRecordsOfTheTrailerAloneReadNothingOutsideTheBuffer) {
  for (const uint32_t count : {2u, 500u, 65535u / KeyTrailerLength}) {
    for (const bool trailerOrder : {false, true}) {
      SortAndCheck(
          MakeBuffer(
              count, KeyTrailerLength, [](uint32_t, uint32_t) { return uint8_t{0}; }, random),
          KeyTrailerLength, trailerOrder);
    }
  }
}

TEST_F(KeySortTest, OrderedReversedAndEqualKeys) {
  for (const uint32_t length : {8u, 20u}) {
    const uint32_t count = 65535 / length;
    auto ascending = [&](uint32_t r, uint32_t i) { return uint8_t(i == 0 ? r >> 8 : r); };
    auto descending = [&](uint32_t r, uint32_t i) { return uint8_t(~ascending(r, i)); };
    auto equal = [](uint32_t, uint32_t) { return uint8_t('k'); };
    auto organPipe = [&](uint32_t r, uint32_t i) {
      return ascending(r < count / 2 ? r : count - r, i);
    };
    for (const auto& keyByte : std::vector<std::function<uint8_t(uint32_t, uint32_t)>>{
             ascending, descending, equal, organPipe}) {
      SortAndCheck(MakeBuffer(count, length, keyByte, random), length);
    }
  }
}

TEST_F(KeySortTest, EqualKeysLeaveInInputOrder) {
  // 8,191 records of 8 bytes with a one-byte key, all equal, trailers in input order.
  const uint32_t count = 8191, length = 8;
  Bytes buffer(count * length, 'k');
  for (uint32_t r = 0; r < count; ++r) {
    uint8_t* trailer = TrailerOf(buffer.data() + r * length, length);
    trailer[0] = 1;
    PutLocator(trailer + 1, r * 10);
  }
  // Shuffled whole records come back to input order.
  std::vector<uint32_t> order(count);
  for (uint32_t r = 0; r < count; ++r) order[r] = r;
  std::shuffle(order.begin(), order.end(), random);
  Bytes shuffled;
  for (uint32_t r : order) {
    shuffled.insert(shuffled.end(), buffer.begin() + r * length, buffer.begin() + (r + 1) * length);
  }
  Job().sort.keyRecordLength = length;
  SortKeyBuffer(shuffled.data(), count, SortOrder::Key);
  EXPECT_TRUE(shuffled == buffer);
  // Already in input order: nothing moves.
  SortKeyBuffer(shuffled.data(), count, SortOrder::Key);
  EXPECT_TRUE(shuffled == buffer);
}

TEST_F(KeySortTest, SmallCounts) {
  const uint32_t length = 9;
  Job().sort.keyRecordLength = length;
  // Count 0 and 1 touch nothing (a guard byte after the first record stays).
  Bytes one = {'b', 'z', 1, 0, 0, 0, 0, 5, 0, 0xAB};
  const Bytes before = one;
  SortKeyBuffer(one.data(), 0, SortOrder::Key);
  SortKeyBuffer(one.data(), 1, SortOrder::Key);
  EXPECT_EQ(one, before);
  // Two records, in either order.
  const Bytes low = {'a', 'z', 1, 0, 0, 0, 9, 5, 0};
  const Bytes high = {'b', 'a', 1, 0, 0, 0, 1, 5, 0};
  for (const bool swapped : {false, true}) {
    Bytes two = swapped ? high : low;
    const Bytes& second = swapped ? low : high;
    two.insert(two.end(), second.begin(), second.end());
    SortKeyBuffer(two.data(), 2, SortOrder::Key);
    Bytes expected = low;
    expected.insert(expected.end(), high.begin(), high.end());
    EXPECT_EQ(two, expected);
  }
}

TEST_F(KeySortTest, TrailerOrderIgnoresKeyBytes) {
  for (const uint32_t length : {8u, 30u}) {
    SortAndCheck(MakeBuffer(
                     500, length, [&](uint32_t, uint32_t) { return uint8_t(random()); }, random),
                 length, true);
  }
  // A concrete pair: the key bytes say b before a, the trailers say a before b.
  Job().sort.keyRecordLength = 10;
  Bytes buffer = {0, 0, 9, 2, 0, 0, 0, 0, 0, 0,   // file 2, locator 0
                  9, 9, 9, 1, 0, 0, 0, 7, 0, 0};  // file 1, locator 7
  SortKeyBuffer(buffer.data(), 2, SortOrder::Trailer);
  EXPECT_EQ(buffer[3], 1);
  EXPECT_EQ(buffer[13], 2);
}

TEST_F(KeySortTest, SortEntriesTakeTheCourseOfTheRecordMovingSort) {
  // (key record length, where the rank sits, trailer order): the rank inside the sort word,
  // just past it (the word ties and the rest of the bytes decide), and in trailer order in the
  // locator (where equal ranks tie and the length bytes decide).
  struct Case {
    uint32_t length, rankAt;
    bool trailerOrder;
  };
  const Case cases[] = {{9, 0, false},    {20, 6, false}, {30, 12, false},
                        {107, 90, false}, {12, 0, true},  {1032, 0, true}};
  for (const Case& c : cases) {
    const uint32_t count = 65535 / c.length;
    std::vector<std::vector<uint32_t>> inputs;
    std::vector<uint32_t> ranks(count);
    for (uint32_t r = 0; r < count; ++r) ranks[r] = r;
    inputs.push_back(ranks);  // ordered
    std::shuffle(ranks.begin(), ranks.end(), random);
    inputs.push_back(ranks);  // random
    for (uint32_t& r : ranks) r %= 5;
    inputs.push_back(ranks);                         // few distinct keys
    inputs.push_back(PivotIsAlwaysTheLargest(450));  // deep but short of error 10
    for (const auto& input : inputs) {
      Bytes buffer = RankedBuffer(input, c.length, c.rankAt, c.trailerOrder);
      Bytes reference = buffer;
      Job().sort.keyRecordLength = static_cast<uint16_t>(c.length);
      const auto n = static_cast<uint32_t>(input.size());
      const SortTrace got = SortKeyBuffer(buffer.data(), n, OrderOf(c.trailerOrder));
      const SortTrace want = RecordMovingSort(reference.data(), n, c.length, c.trailerOrder);
      SCOPED_TRACE(testing::Message() << "length " << c.length << " records " << n);
      EXPECT_EQ(got.comparisons, want.comparisons);
      EXPECT_EQ(got.partitions, want.partitions);
      EXPECT_EQ(got.swaps, want.swaps);
      EXPECT_EQ(got.deepestPending, want.deepestPending);
      EXPECT_TRUE(buffer == reference);
    }
  }
}

TEST_F(KeySortTest, AdversarialOrderEndsBothSortsWithError10AtTheSameSize) {
  // n records of this order leave n - 1 ranges pending: 500 records still sort, 501 reach the
  // 500 pending ranges that end the run, in both sorts.
  const uint32_t length = 20;
  Job().sort.keyRecordLength = length;
  Bytes shallow = RankedBuffer(PivotIsAlwaysTheLargest(500), length, 0);
  Bytes reference = shallow;
  EXPECT_EQ(SortKeyBuffer(shallow.data(), 500, SortOrder::Key).deepestPending, 499u);
  EXPECT_EQ(RecordMovingSort(reference.data(), 500, length, false).deepestPending, 499u);
  EXPECT_TRUE(shallow == reference);
  Bytes deep = RankedBuffer(PivotIsAlwaysTheLargest(501), length, 0);
  EXPECT_EXIT(SortKeyBuffer(deep.data(), 501, SortOrder::Key),
              ::testing::ExitedWithCode(ErrInsufficientMemory), "");
  // The routine a worker runs for a handed sort says so instead, in work areas of its own.
  auto area = std::make_unique<KeySortArea>();
  Bytes again = RankedBuffer(PivotIsAlwaysTheLargest(500), length, 0);
  EXPECT_FALSE(SortKeyRecords(again.data(), 500, SortOrder::Key, length, NarrowLocatorWidth, *area)
                   .rangesOverflowed);
  EXPECT_TRUE(again == reference);
  EXPECT_TRUE(SortKeyRecords(deep.data(), 501, SortOrder::Key, length, NarrowLocatorWidth, *area)
                  .rangesOverflowed);
  EXPECT_EXIT(RecordMovingSort(deep.data(), 501, length, false),
              ::testing::ExitedWithCode(ErrInsufficientMemory), "");
}

TEST(CompareKeyRecords, BothModes) {
  // a and b differ in their key bytes one way and in their trailers the other way.
  const uint8_t a[10] = {1, 200, 0, 2, 0, 0, 0, 1, 0, 0};
  const uint8_t b[10] = {1, 250, 0, 1, 0, 0, 0, 9, 0, 0};
  struct Case {
    const uint8_t* x;
    const uint8_t* y;
    bool trailerOrder;
    bool less, greater;
  };
  const Case cases[] = {
      {a, b, false, true, false}, {b, a, false, false, true},  {a, b, true, false, true},
      {b, a, true, true, false},  {a, a, false, false, false}, {a, a, true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareKeyRecords(c.x, c.y, 10, OrderOf(c.trailerOrder), KeyQuestion::Less), c.less);
    EXPECT_EQ(CompareKeyRecords(c.x, c.y, 10, OrderOf(c.trailerOrder), KeyQuestion::Greater),
              c.greater);
  }
  // A key byte above 127 is larger (bytes are unsigned).
  const uint8_t high[8] = {0x80, 1, 0, 0, 0, 0, 0, 0}, low[8] = {0x7F, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(CompareKeyRecords(low, high, 8, SortOrder::Key, KeyQuestion::Less));
}

}  // namespace
}  // namespace quilvex
