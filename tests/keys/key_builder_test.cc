// Building key records: the exact bytes for terminated, delimited (text and numeric),
// fixed-length and dBASE records, the transforms and their order, the trailer and the
// locator, and the key record length limit.
#include "keys/key_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jobspec/key_parameter.h"
#include "keys/key_record.h"
#include "shell/job_state.h"
#include "support/key_specs.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// A trailer of a terminated record.
Bytes TerminatedTrailer(uint8_t file, uint32_t locator, uint16_t length) {
  return {file,
          uint8_t(locator >> 24),
          uint8_t(locator >> 16),
          uint8_t(locator >> 8),
          uint8_t(locator),
          uint8_t(length),
          uint8_t(length >> 8)};
}

using Seg = test::KeySeg;

class KeyBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitJobState();
    Job().sort.recordLocator = 0;
  }

  void UseKey(const std::vector<Seg>& segs) {
    Job().keySpec = test::KeySpecOf(segs);
    Job().sort.keyRecordLength = static_cast<uint16_t>(KeyRecordLengthFor(Job().keySpec));
  }

  // Puts a terminated record (data and CR LF) where the reader leaves it.
  void HoldRecord(const std::string& data) {
    const std::string record = data + "\r\n";
    std::memcpy(Job().ioBuffer.get(), record.data(), record.size());
    Job().sort.recordLength = static_cast<uint16_t>(record.size());
  }

  // A delimited record: its fields as the reader enters them (start, length).
  void HoldDelimited(const std::string& data,
                     const std::vector<std::pair<uint16_t, uint16_t>>& fields) {
    Job().format.delimited = true;
    HoldRecord(data);
    Job().fieldTable.fieldCount = static_cast<uint16_t>(fields.size());
    for (size_t n = 0; n < fields.size(); ++n) {
      Job().fieldTable.fields[n + 1].start = fields[n].first;
      Job().fieldTable.fields[n + 1].length = fields[n].second;
    }
  }

  Bytes Build(uint8_t fileIndex = 1) {
    Bytes slot(Job().sort.keyRecordLength, 0xEE);
    BuildKeyRecord(fileIndex, slot.data());
    return slot;
  }
};

TEST_F(KeyBuilderTest, TerminatedRecords) {
  struct Case {
    const char* name;
    std::vector<Seg> key;
    std::string data;
    Bytes keyBytes;
  };
  const Case cases[] = {
      {"default key, short line", {{1, 100}}, "abc", B("abc") + Zeros(97)},
      {"empty line", {{1, 100}}, "", Zeros(100)},
      {"segment inside the data", {{2, 3}}, "abcdef", B("bcd")},
      {"segment running past the data", {{5, 4}}, "abcdef", B("ef") + Zeros(2)},
      {"segment after the data", {{9, 3}}, "abcdef", Zeros(3)},
      {"segments in key order", {{3, 2}, {1, 1, "D"}}, "abcdef", B("cd") + Bytes{255 - 'a'}},
      {"descending zero fill", {{1, 3, "D"}}, "AB", Bytes{255 - 'A', 255 - 'B', 255}},
      {"reversal", {{1, 4, "R"}}, "WXYZ", B("ZYXW")},
      {"reversal of odd length", {{1, 5, "R"}}, "abc", Bytes{0, 0, 'c', 'b', 'a'}},
      {"upper-casing", {{1, 6, "I"}}, "aZz{`@", B("AZZ{`@")},
      {"descending then reversed", {{1, 3, "DR"}}, "ab", Bytes{255, 255 - 'b', 255 - 'a'}},
      {"reversed then upper-cased", {{1, 3, "RI"}}, "abC", B("CBA")},
      {"descending and upper-cased", {{1, 2, "DI"}}, "aA", Bytes{255 - 'A', 255 - 'A'}},
      {"all three", {{1, 3, "DRI"}}, "\x9E\x85z", Bytes{255 - 'Z', 'z', 'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UseKey(c.key);
    HoldRecord(c.data);
    const uint16_t length = static_cast<uint16_t>(c.data.size() + 2);
    EXPECT_EQ(Build(3), c.keyBytes + TerminatedTrailer(3, 0, length));
  }
}

// /D with /I folded the complemented bytes: no letter is left after the complement, so the
// segment sorted with regard to case, and the bytes 133..158 (whose complements are a..z) were
// changed instead. Over every byte value: a..z are keyed as A..Z descending, and every other
// byte exactly as with /D alone.
TEST_F(KeyBuilderTest, DescendingCaseInsensitiveFoldsTheLettersNotBytes133To158) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += char(b);
  UseKey({{1, 256, "D"}});
  HoldRecord(everyByte);
  const Bytes descending = Build();
  UseKey({{1, 256, "DI"}});
  HoldRecord(everyByte);
  const Bytes folded = Build();
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const bool letter = b >= 'a' && b <= 'z';
    EXPECT_EQ(folded[b], letter ? uint8_t(255 - (b - 32)) : descending[b]);
    EXPECT_EQ(descending[b], uint8_t(255 - b));
  }
  // /R on top reverses the same bytes: the fold does not depend on where a byte ends up.
  UseKey({{1, 256, "DIR"}});
  HoldRecord(everyByte);
  const Bytes reversed = Build();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(reversed[i], folded[255 - i]) << i;
}

TEST_F(KeyBuilderTest, TrailerLengthIsLittleEndianAndLocatorAdvances) {
  UseKey({{1, 2}});
  HoldRecord(std::string(298, 'q'));  // 300 bytes with CR LF
  EXPECT_EQ(Build(), (B("qq") + Bytes{1, 0, 0, 0, 0, 44, 1}));
  EXPECT_EQ(Job().sort.recordLocator, 300u);
  HoldRecord("xy");
  EXPECT_EQ(Build(), (B("xy") + Bytes{1, 0, 0, 1, 44, 4, 0}));
  EXPECT_EQ(Job().sort.recordLocator, 304u);
  Job().sort.recordLocator = 0x01020304;  // big-endian locator
  EXPECT_EQ(Build(8), (B("xy") + Bytes{8, 1, 2, 3, 4, 4, 0}));
}

// The wide trailer of a job with an input of 4 GiB or more: the locator in 6 bytes, across
// 2^32 - 1 and 2^32, the length in the last two.
TEST_F(KeyBuilderTest, WideTrailerLocatorsCrossFourGib) {
  Job().sort.locatorWidth = WideLocatorWidth;
  Job().keySpec = test::KeySpecOf({{1, 2}});
  ComputeKeyRecordLength();
  ASSERT_EQ(Job().sort.keyRecordLength, 11);
  Job().sort.recordLocator = 0xFFFFFFFE;
  HoldRecord("ab");
  EXPECT_EQ(Build(2), (B("ab") + Bytes{2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 4, 0}));
  HoldRecord("c");
  EXPECT_EQ(Build(2), (B("c") + Zeros(1) + Bytes{2, 0, 1, 0, 0, 0, 2, 3, 0}));
  EXPECT_EQ(Job().sort.recordLocator, 0x100000005u);
  Job().sort.recordLocator = 0xFFFFFFFFFFFF - 3;
  EXPECT_EQ(Build(2), (B("c") + Zeros(1) + Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 3, 0}));
}

TEST_F(KeyBuilderTest, UnterminatedLastRecordUsesItsDataOnly) {
  // The last record counts a terminator the file does not hold: bytes after its data are
  // not key bytes, whatever the buffer holds there.
  UseKey({{1, 5}});
  std::memcpy(Job().ioBuffer.get(), "abcXYZ", 6);
  Job().sort.recordLength = 5;
  EXPECT_EQ(Build(), B("abc") + Zeros(2) + TerminatedTrailer(1, 0, 5));
}

TEST_F(KeyBuilderTest, DelimitedTextSegments) {
  // a,bcdef,"g h" CR LF
  const std::string data = "a,bcdef,\"g h\"";
  const std::vector<std::pair<uint16_t, uint16_t>> fields = {{1, 1}, {3, 5}, {10, 3}};
  struct Case {
    const char* name;
    std::vector<Seg> key;
    Bytes keyBytes;
  };
  const Case cases[] = {
      {"field shorter than the segment", {{1, 3}}, B("a") + Zeros(2)},
      {"field longer than the segment", {{2, 3}}, B("bcd")},
      {"blanks are copied", {{3, 4}}, B("g h") + Zeros(1)},
      {"missing field is zeros", {{4, 3}}, Zeros(3)},
      {"missing field descending", {{4, 2, "D"}}, Bytes{255, 255}},
      {"fields in key order", {{3, 1}, {1, 1}, {2, 2, "R"}}, B("gacb")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UseKey(c.key);
    HoldDelimited(data, fields);
    EXPECT_EQ(Build(), c.keyBytes + TerminatedTrailer(1, 0, uint16_t(data.size() + 2)));
  }
}

TEST_F(KeyBuilderTest, DelimitedNumericSegments) {
  const std::string data = "x,-12.5,12.5,";
  const std::vector<std::pair<uint16_t, uint16_t>> fields = {{1, 1}, {3, 5}, {9, 4}, {14, 0}};
  const Bytes complementedDigits = Bytes{206, 205, 202} + Repeat(207, 7);
  struct Case {
    const char* name;
    Seg segment;
    Bytes keyBytes;
  };
  const Case cases[] = {
      {"negative, ascending", {2, 12, "", true}, Bytes{1, 127} + complementedDigits},
      {"positive, ascending", {3, 12, "", true}, Bytes{2, 128} + B("1250000000")},
      {"positive, descending", {3, 12, "D", true}, Bytes{253, 127} + complementedDigits},
      {"negative, descending", {2, 12, "D", true}, Bytes{254, 128} + B("1250000000")},
      {"empty field, descending", {4, 12, "D", true}, Bytes{255, 255} + Repeat(207, 10)},
      {"missing field, ascending", {7, 12, "", true}, Bytes{0, 0} + B("0000000000")},
      {"reversed", {3, 12, "R", true}, B("0000000521") + Bytes{128, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UseKey({{1, 1}, c.segment});
    HoldDelimited(data, fields);
    EXPECT_EQ(Build(), B("x") + c.keyBytes + TerminatedTrailer(1, 0, uint16_t(data.size() + 2)));
    // The sign decides the complement of this record's bytes only: the parsed key stays.
    const KeySegment& parsed = Job().keySpec.segments[2];
    EXPECT_EQ(parsed.keepBits, parsed.direction == KeyDirection::Ascending);
  }
}

TEST_F(KeyBuilderTest, NumericKeepBitsIsSetForEveryRecord) {
  // A negative field must not leave the segment complemented for the next, positive one.
  UseKey({{1, 12, "", true}});
  HoldDelimited("-5", {{1, 2}});
  EXPECT_EQ(Build()[0], 1);
  HoldDelimited("5", {{1, 1}});
  EXPECT_EQ(Build()[0], 2);
}

class FixedKeyBuilderTest : public KeyBuilderTest {
 protected:
  void OpenInput(uint8_t index, const std::string& contents, uint16_t fixedLength,
                 uint16_t headerLength = 0) {
    dir.Write("in" + std::to_string(index), contents);
    Job().inputFiles.count = index;
    ASSERT_TRUE(
        Job().inputFiles.entries[index].file.OpenReadWrite(dir / ("in" + std::to_string(index))));
    Job().format.fixedLength = fixedLength;
    Job().format.dbaseHeaderLength = headerLength;
  }
  Bytes BuildRecord(uint8_t fileIndex, int64_t recordNumber) {
    Job().sort.recordNumber = recordNumber;
    return Build(fileIndex);
  }
  test::TempDir dir;
};

Bytes FixedTrailer(uint8_t file, uint32_t number) {
  return {
      file, uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number), 0,
      0};
}

TEST_F(FixedKeyBuilderTest, ReadsKeyBytesFromTheFileWithShortLastRecord) {
  // Records of 5 bytes; the last one holds only 3.
  OpenInput(2, "abcdeFGHIJklm", 5);
  UseKey({{4, 2}, {1, 2, "D"}});
  EXPECT_EQ(BuildRecord(2, 1), (B("de") + Bytes{255 - 'a', 255 - 'b'} + FixedTrailer(2, 1)));
  EXPECT_EQ(BuildRecord(2, 2), (B("IJ") + Bytes{255 - 'F', 255 - 'G'} + FixedTrailer(2, 2)));
  EXPECT_EQ(BuildRecord(2, 3), (Zeros(2) + Bytes{255 - 'k', 255 - 'l'} + FixedTrailer(2, 3)));
  EXPECT_EQ(Job().sort.recordLocator, 3u);
  // A segment cut by the end of the file keeps the bytes it has.
  UseKey({{2, 3}});
  Job().sort.recordLocator = 2;
  EXPECT_EQ(BuildRecord(2, 3), B("lm") + Zeros(1) + FixedTrailer(2, 3));
}

// Record numbers past 2^31 (and past 2^32 bytes): the key bytes come from the 64-bit offset,
// the number goes into the locator, 4 bytes wide below 4 GiB, 6 in a job with the wide trailer
// (sparse inputs of that size, the key bytes written where the record lies).
TEST_F(FixedKeyBuilderTest, RecordNumbersPastTwoToThe31) {
  struct Case {
    uint64_t size;
    uint16_t fixedLength;
    int64_t recordNumber;
    uint32_t locatorWidth;
    Bytes trailer;
  };
  const Case cases[] = {
      {(uint64_t{1} << 32) - 2, 1, (int64_t{1} << 31) + 5, 4, {1, 0x80, 0, 0, 5, 0, 0}},
      {(uint64_t{1} << 33), 2, (int64_t{1} << 31) + 2, 6, {1, 0, 0, 0x80, 0, 0, 2, 0, 0}},
      {(uint64_t{1} << 33) + 4, 2, (int64_t{1} << 32) + 2, 6, {1, 0, 1, 0, 0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordNumber);
    SetUp();
    dir.Write("in1", "");
    const uint64_t offset = uint64_t(c.recordNumber - 1) * c.fixedLength;
    {
      FILE* f = std::fopen((dir / "in1").c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(::fseeko(f, off_t(offset), SEEK_SET), 0);
      std::fputs(c.fixedLength == 1 ? "K" : "KL", f);
      std::fclose(f);
      ASSERT_EQ(::truncate((dir / "in1").c_str(), off_t(c.size)), 0);
    }
    Job().inputFiles.count = 1;
    ASSERT_TRUE(Job().inputFiles.entries[1].file.OpenReadWrite(dir / "in1"));
    Job().format.fixedLength = c.fixedLength;
    Job().format.dbaseHeaderLength = 0;
    Job().sort.locatorWidth = c.locatorWidth;
    Job().keySpec = test::KeySpecOf({{1, 2}});
    ComputeKeyRecordLength();
    Job().sort.recordLocator = uint64_t(c.recordNumber - 1);
    const Bytes key = c.fixedLength == 1 ? B("K") + Zeros(1) : B("KL");
    EXPECT_EQ(BuildRecord(1, c.recordNumber), key + c.trailer);
    Job().inputFiles.entries[1].file.Close();
  }
}

TEST_F(FixedKeyBuilderTest, DbaseRecordsStartAfterTheHeader) {
  // A header of 6 bytes, records of 4 (deletion flag and three bytes), the logical field
  // folded as the dBASE preparation asks.
  OpenInput(1, std::string("HEADER") + " abt" + "*cdf" + " xyT", 4, 6);
  UseKey({{4, 1, "I"}, {2, 2}});
  EXPECT_EQ(BuildRecord(1, 1), B("Tab") + FixedTrailer(1, 1));
  EXPECT_EQ(BuildRecord(1, 2), B("Fcd") + FixedTrailer(1, 2));
  // Descending, t and T are one value as well.
  UseKey({{4, 1, "DI"}});
  Job().sort.recordLocator = 0;
  EXPECT_EQ(BuildRecord(1, 1), Bytes{255 - 'T'} + FixedTrailer(1, 1));
  Job().sort.recordLocator = 2;
  EXPECT_EQ(BuildRecord(1, 3), Bytes{255 - 'T'} + FixedTrailer(1, 3));
}

TEST_F(KeyBuilderTest, KeyRecordLength) {
  struct Case {
    std::vector<Seg> key;
    uint32_t length;
  };
  const Case cases[] = {
      {{{1, 100}}, 107},
      {{{1, 1}}, 8},
      {{{1, 12, "", true}, {3, 4}}, 23},
      {{{1, 1000}, {1, 25}}, 1032},
      {{{1, 1000}, {1, 26}}, 1033},
      {{{1, 300}, {1, 300}, {1, 300}, {1, 300}, {1, 300}, {1, 300}, {1, 300}, {1, 300}}, 2407},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyRecordLengthFor(test::KeySpecOf(c.key)), c.length);

  Job().keySpec = test::KeySpecOf({{1, 1000}, {1, 25}});
  ComputeKeyRecordLength();
  EXPECT_EQ(Job().sort.keyRecordLength, 1032);
}

// Error 52 is decided on the key's length with the 7-byte trailer in every job: a key that
// fits on a small input fits on a large one, two bytes longer.
TEST_F(KeyBuilderTest, KeyRecordOver1032IsError52WhateverTheTrailer) {
  for (const uint32_t width : {NarrowLocatorWidth, WideLocatorWidth}) {
    SCOPED_TRACE(width);
    Job().sort.locatorWidth = width;
    Job().keySpec = test::KeySpecOf({{1, 1000}, {1, 25}});
    ComputeKeyRecordLength();
    EXPECT_EQ(Job().sort.keyRecordLength, 1032 + width - NarrowLocatorWidth);
    Job().keySpec = test::KeySpecOf({{1, 1000}, {1, 26}});
    EXPECT_EXIT(ComputeKeyRecordLength(), ::testing::ExitedWithCode(52), "");
  }
}

TEST_F(KeyBuilderTest, SegmentsBeyondByte255AreBuiltWhole) {
  // Offsets and transform counters are wide: a segment starting after byte 255 of the key
  // record and segments longer than 256 (and 510) bytes are complete.
  std::string data;
  for (int i = 0; i < 1020; ++i) data += char('a' + i % 26);
  UseKey({{1, 300}, {1, 700, "RDI"}, {1, 20, "I"}});
  HoldRecord(data);
  const Bytes slot = Build();
  ASSERT_EQ(slot.size(), 1027u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(slot[i], uint8_t(data[i])) << i;
  for (int i = 0; i < 700; ++i) ASSERT_EQ(slot[300 + i], uint8_t(255 - (data[699 - i] - 32))) << i;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(slot[1000 + i], uint8_t(data[i] - 32)) << i;
  EXPECT_EQ(Bytes(slot.begin() + 1020, slot.end()), TerminatedTrailer(1, 0, 1022));
}

TEST(TransformSegment, OrderIsUpperCasingComplementReversal) {
  struct Case {
    Bytes in;
    bool keepBits, rightToLeft, caseInsensitive;
    Bytes out;
  };
  const Case cases[] = {
      {{}, false, true, true, {}},
      {{'m'}, true, true, true, {'M'}},
      {{0, 'a', 200}, false, false, false, {255, 255 - 'a', 55}},
      {{1, 2, 3, 4}, true, true, false, {4, 3, 2, 1}},
      {{158, 'a', 133}, false, true, true, {'z', 255 - 'A', 'a'}},
  };
  for (const Case& c : cases) {
    Bytes b = c.in;
    TransformSegment(b.data(), b.size(),
                     {.keepBits = c.keepBits,
                      .rightToLeft = c.rightToLeft,
                      .caseInsensitive = c.caseInsensitive});
    EXPECT_EQ(b, c.out);
  }
}

}  // namespace
}  // namespace quilvex
