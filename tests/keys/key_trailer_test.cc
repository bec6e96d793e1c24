// The checked trailer decoder: every trailer that the run's inputs can have produced is
// accepted with its place, every other one refused, at the edges of each limit.
#include <gtest/gtest.h>

#include <cstdint>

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
    limits.recordCount[i] = FixedRecordCount(static_cast<uint32_t>(limits.fileSize[i]),
                                             static_cast<uint16_t>(limits.headerLength),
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
    RecordPlace place;
    EXPECT_EQ(DecodeTrailer(t.bytes, limits, place), c.accepted);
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
    RecordPlace place;
    EXPECT_EQ(DecodeTrailer(t.bytes, limits, place), c.accepted);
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
  RecordPlace place;
  EXPECT_TRUE(DecodeTrailer(Make(1, 11, 0).bytes, CountRecords(edge), place));
  edge.fileSize[1] = 101;
  EXPECT_FALSE(DecodeTrailer(Make(1, 11, 0).bytes, CountRecords(edge), place));
}

}  // namespace
}  // namespace quilvex
