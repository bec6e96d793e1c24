// The checked trailer decoder: every trailer that the run's inputs can have produced is
// accepted with its place, every other one refused, at the edges of each limit; the same with
// the wide trailer past 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "keys/key_record.h"

namespace quilvex {
namespace {

struct Trailer {
  uint8_t bytes[KeyTrailerLength];
};

Trailer Make(uint8_t fileIndex, uint32_t locator, uint16_t length) {
  Trailer t{};
  t.bytes[TrailerFileIndexOffset] = fileIndex;
  PutLocator(t.bytes + TrailerLocatorOffset, locator);
  PutLength16(t.bytes + TrailerRecordLengthOffset, length);
  return t;
}

// The record counts of fixed-length inputs, as pass 2 sets them from the sizes.
TrailerLimits CountRecords(TrailerLimits limits) {
  for (uint32_t i = 1; i <= limits.fileCount && limits.fixedLength > 0; ++i) {
    limits.recordCount[i] =
        FixedRecordCount(limits.fileSize[i], static_cast<uint16_t>(limits.headerLength),
                         static_cast<uint16_t>(limits.fixedLength));
  }
  return limits;
}

// Two inputs of 100 and 50 bytes.
TrailerLimits Limits(uint32_t fixedLength, uint32_t headerLength) {
  TrailerLimits limits;
  limits.fileCount = 2;
  limits.fileSize[1] = 100;
  limits.fileSize[2] = 50;
  limits.terminatorLength = 2;
  limits.fixedLength = fixedLength;
  limits.headerLength = headerLength;
  return CountRecords(limits);
}

TEST(KeyTrailer, TerminatedRecordsLieWithinTheirInputAndItsLastTerminator) {
  struct Case {
    uint8_t file;
    uint32_t locator;
    uint16_t length;
    bool accepted;
  };
  const Case cases[] = {
      {1, 0, 10, true},    {2, 40, 10, true},  // ordinary records
      {1, 95, 7, true},                        // unterminated last record: 5 bytes + CR LF
      {1, 95, 8, false},                       // one byte more than the terminator explains
      {1, 100, 2, false},                      // starts at the end
      {0, 0, 10, false},   {3, 0, 10, false},  // no such input
      {255, 0, 10, false}, {1, 0xFFFFFFFF, 10, false},
      {1, 10, 1, false},  // shorter than its terminator
  };
  const TrailerLimits limits = Limits(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + " " + std::to_string(c.locator) + " " +
                 std::to_string(c.length));
    const Trailer t = Make(c.file, c.locator, c.length);
    const std::optional<RecordPlace> decoded = DecodeTrailer(t.bytes, limits);
    EXPECT_EQ(decoded.has_value(), c.accepted);
    const RecordPlace place = decoded.value_or(RecordPlace{});
    if (c.accepted) {
      EXPECT_EQ(place.fileIndex, c.file);
      EXPECT_EQ(place.offset, c.locator);
      EXPECT_EQ(place.length, c.length);
    }
  }
}

// Records of 10 bytes after a header of 12: input 1 (100 bytes) holds 8 whole records and a
// partial ninth of 8 bytes; input 2 (50 bytes) three whole ones and a partial fourth of 8.
TEST(KeyTrailer, FixedRecordsAreNumberedWithinTheCountOfTheirInput) {
  struct Case {
    uint8_t file;
    uint32_t recordNumber;
    bool accepted;
    uint32_t offset;
  };
  const Case cases[] = {
      {1, 1, true, 12}, {1, 9, true, 92}, {1, 10, false, 0}, {2, 4, true, 42},
      {2, 5, false, 0}, {1, 0, false, 0}, {0, 1, false, 0},  {9, 1, false, 0},
  };
  const TrailerLimits limits = Limits(10, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + " " + std::to_string(c.recordNumber));
    const Trailer t = Make(c.file, c.recordNumber, 7);  // 7: the batch slot
    const std::optional<RecordPlace> decoded = DecodeTrailer(t.bytes, limits);
    EXPECT_EQ(decoded.has_value(), c.accepted);
    const RecordPlace place = decoded.value_or(RecordPlace{});
    if (c.accepted) {
      EXPECT_EQ(place.offset, c.offset);
      EXPECT_EQ(place.batchSlot, 7);
      EXPECT_EQ(place.length, 10);
    }
  }
  // A partial last record needs two bytes: 102 bytes after the header hold ten records and
  // two bytes of an eleventh; 101 bytes only ten.
  TrailerLimits edge = Limits(10, 0);
  edge.fileSize[1] = 102;
  EXPECT_TRUE(DecodeTrailer(Make(1, 11, 0).bytes, CountRecords(edge)).has_value());
  edge.fileSize[1] = 101;
  EXPECT_FALSE(DecodeTrailer(Make(1, 11, 0).bytes, CountRecords(edge)).has_value());
}

// The wide trailer: 9 bytes, the locator in 6. Around 2^32: a job with an input of 4 GiB or more
// takes it, offsets and record numbers past 32 bits are decoded whole and still checked.
struct WideTrailer {
  uint8_t bytes[WideKeyTrailerLength];
};

WideTrailer MakeWide(uint8_t fileIndex, uint64_t locator, uint16_t length) {
  WideTrailer t{};
  t.bytes[TrailerFileIndexOffset] = fileIndex;
  PutLocator(t.bytes + TrailerLocatorOffset, locator, WideLocatorWidth);
  PutLength16(t.bytes + TrailerRecordLengthOffsetFor(WideLocatorWidth), length);
  return t;
}

TEST(KeyTrailer, WideTrailersNamePlacesPastFourGib) {
  constexpr uint64_t Four = uint64_t{1} << 32;
  EXPECT_EQ(LocatorWidthFor(Four - 1), NarrowLocatorWidth);
  EXPECT_EQ(LocatorWidthFor(Four), WideLocatorWidth);
  const WideTrailer t = MakeWide(3, 0x0102030405A6, 0xBBAA);
  const uint8_t expected[] = {3, 0x01, 0x02, 0x03, 0x04, 0x05, 0xA6, 0xAA, 0xBB};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), t.bytes));

  struct Case {
    uint64_t locator;
    uint16_t length;
    bool accepted;
  };
  TrailerLimits limits;
  limits.locatorWidth = WideLocatorWidth;
  limits.fileCount = 1;
  limits.fileSize[1] = Four + 100;
  limits.terminatorLength = 1;
  const Case terminated[] = {
      {0, 10, true},         {Four - 1, 10, true},  // the last offset of 32 bits, and past it
      {Four, 10, true},      {Four + 90, 10, true},  {Four + 95, 6, true},  // unterminated last
      {Four + 95, 7, false}, {Four + 100, 1, false}, {0xFFFFFFFFFFFF, 1, false},
  };
  for (const Case& c : terminated) {
    SCOPED_TRACE(c.locator);
    const std::optional<RecordPlace> decoded =
        DecodeTrailer(MakeWide(1, c.locator, c.length).bytes, limits);
    EXPECT_EQ(decoded.has_value(), c.accepted);
    const RecordPlace place = decoded.value_or(RecordPlace{});
    if (c.accepted) {
      EXPECT_EQ(place.offset, c.locator);
      EXPECT_EQ(place.length, c.length);
    }
  }
  // Records of 2 bytes after a header of 33: 2^31 + 6 of them; record numbers past 2^31.
  limits.fixedLength = 2;
  limits.headerLength = 33;
  limits.fileSize[1] = 33 + Four + 12;
  limits.recordCount[1] = FixedRecordCount(limits.fileSize[1], 33, 2);
  ASSERT_EQ(limits.recordCount[1], (int64_t{1} << 31) + 6);
  const Case fixed[] = {
      {1, 0, true},
      {uint64_t{1} << 31, 0, true},
      {(uint64_t{1} << 31) + 6, 0, true},
      {(uint64_t{1} << 31) + 7, 0, false},
      {Four + 1, 0, false},
  };
  for (const Case& c : fixed) {
    SCOPED_TRACE(c.locator);
    const std::optional<RecordPlace> decoded =
        DecodeTrailer(MakeWide(1, c.locator, 77).bytes, limits);
    EXPECT_EQ(decoded.has_value(), c.accepted);
    const RecordPlace place = decoded.value_or(RecordPlace{});
    if (c.accepted) {
      EXPECT_EQ(place.offset, 33 + (c.locator - 1) * 2);
      EXPECT_EQ(place.batchSlot, 77);
    }
  }
}

}  // namespace
}  // namespace quilvex
