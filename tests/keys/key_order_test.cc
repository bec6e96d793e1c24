// The one key order: its three-way result against memcmp of the compared bytes on a table of
// pairs (differences in the word and past it, equal words and equal records, records of the
// trailer alone, trailer order with either trailer, the longest key record), and the word of
// fewer than eight bytes.
#include "keys/key_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keys/key_record.h"

namespace quilvex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// A trailer of the 7-byte form: file index, locator, record length.
Bytes Trailer(uint8_t file, uint32_t locator, uint16_t length) {
  Bytes t(KeyTrailerLength);
  t[TrailerFileIndexOffset] = file;
  PutLocator(t.data() + TrailerLocatorOffset, locator);
  PutLength16(t.data() + TrailerRecordLengthOffset, length);
  return t;
}

TEST(KeyOrder, ThreeWayResultIsTheSignOfMemcmpOfTheComparedBytes) {
  struct Case {
    const char* what;
    Bytes a, b;
    uint32_t start;  // the first compared byte
  };
  const Case cases[] = {
      {"equal words, a difference past the word", B("ABCDEFGH1xyz"), B("ABCDEFGH2abc"), 0},
      {"the word's last byte decides before the rest", B("ABCDEFGaz"), B("ABCDEFGba"), 0},
      {"the first byte decides, unsigned", Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {"equal records", B("same key bytes"), B("same key bytes"), 0},
      {"eight bytes, all in the word", B("ABCDEFGH"), B("ABCDEFGI"), 0},
      {"seven-byte records, the trailer alone", Trailer(1, 5, 3), Trailer(1, 5, 2), 0},
      {"seven-byte records, equal", Trailer(2, 9, 4), Trailer(2, 9, 4), 0},
      {"trailer order: the key bytes differ the other way", Join(B("zzz"), Trailer(1, 7, 3)),
       Join(B("aaa"), Trailer(1, 8, 3)), 3},
      {"trailer order: by file before position", Join(B("k"), Trailer(1, 900, 3)),
       Join(B("k"), Trailer(2, 1, 3)), 1},
      {"wide trailer order: the ninth byte past the word",
       Bytes{'k', 1, 0, 0, 0, 0, 0, 9, 0x34, 0x12}, Bytes{'k', 1, 0, 0, 0, 0, 0, 9, 0x35, 0x00}, 1},
      {"the second word decides, unsigned", B("ACCOUNTS;2020-12\x80"), B("ACCOUNTS;2020-1\xff\x01"),
       0},
      {"the second word's last byte decides", B("ACCOUNTS;2020-12;b"), B("ACCOUNTS;2020-13;a"), 0},
      {"sixteen equal bytes, the rest decides", B("ACCOUNTS;2020-12;north"),
       B("ACCOUNTS;2020-12;eastt"), 0},
      {"sixteen bytes, all in the two words", B("ACCOUNTS;2020-12"), B("ACCOUNTS;2020-11"), 0},
      {"fifteen bytes, the rest after the word", B("ACCOUNTS;2020-1"), B("ACCOUNTS;2020-0"), 0},
      {"the longest key record, its last byte", Join(Bytes(1025, 'q'), Trailer(3, 1, 2)),
       Join(Bytes(1025, 'q'), Trailer(3, 1, 1)), 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.a.size(), c.b.size()) << c.what;
    const uint32_t n = static_cast<uint32_t>(c.a.size()) - c.start;
    const uint8_t* a = c.a.data() + c.start;
    const uint8_t* b = c.b.data() + c.start;
    const int expected = Sign(std::memcmp(a, b, n));
    EXPECT_EQ(Sign(CompareKeyOrder(a, b, n)), expected) << c.what;
    EXPECT_EQ(Sign(CompareKeyOrder(b, a, n)), -expected) << c.what;
    // The form the sort and the merge call, with the words they keep.
    EXPECT_EQ(
        Sign(CompareKeyOrder(KeyOrderSide{KeyWord(a, n), a}, KeyOrderSide{KeyWord(b, n), b}, n)),
        expected)
        << c.what;
  }
}

TEST(KeyOrder, WordOfFewerThanEightBytesFillsItsHighEndAndReadsNoFurther) {
  // Exactly the compared bytes on the heap: a read past them is a sanitizer error.
  const Bytes seven = Trailer(1, 0x01020304, 0x0605);
  EXPECT_EQ(KeyWord(seven.data(), 7), 0x0101020304050600u);
  const Bytes three{0xAB, 0x00, 0xCD};
  EXPECT_EQ(KeyWord(three.data(), 3), 0xAB00CD0000000000u);
  const Bytes eight = B("ABCDEFGH");
  EXPECT_EQ(KeyWord(eight.data(), 8), LoadBigEndian(eight.data()));
  EXPECT_EQ(LoadBigEndian(eight.data()), 0x4142434445464748u);
}

}  // namespace
}  // namespace quilvex
