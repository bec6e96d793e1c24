// Numeric field keys: the worked keys, the order of fields ascending and descending once the
// key builder's complement has been applied, and the fields at the edges of the byte ranges.
#include "keys/numeric_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "keys/key_builder.h"

namespace quilvex {
namespace {

using Bytes = std::vector<uint8_t>;
using enum KeyDirection;

struct Normalised {
  Bytes key;
  bool keepBits;
};

Normalised Normalise(const std::string& field, KeyDirection direction = Ascending) {
  Normalised n{Bytes(NumericKeyLength, 0xEE), false};
  n.keepBits = NormaliseNumericField(reinterpret_cast<const uint8_t*>(field.data()), field.size(),
                                     direction, n.key.data());
  return n;
}

Bytes Key(uint8_t sign, uint8_t exponent, const std::string& digits) {
  Bytes key(2 + digits.size());
  key[0] = sign;
  key[1] = exponent;
  for (size_t i = 0; i < digits.size(); ++i) key[2 + i] = static_cast<uint8_t>(digits[i]);
  return key;
}

// The key as stored in a segment: complemented when keepBits is false.
Bytes Stored(const std::string& field, KeyDirection direction) {
  Normalised n = Normalise(field, direction);
  TransformSegment(n.key.data(), n.key.size(), {.keepBits = n.keepBits});
  return n.key;
}

// The fields in the order their stored keys sort; equal keys keep their input order.
std::vector<std::string> SortFields(const std::vector<std::string>& fields,
                                    KeyDirection direction) {
  std::vector<std::pair<Bytes, size_t>> keys;
  for (size_t i = 0; i < fields.size(); ++i) keys.push_back({Stored(fields[i], direction), i});
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                        b.first.end());
  });
  std::vector<std::string> order;
  for (const auto& k : keys) order.push_back(fields[k.second]);
  return order;
}

TEST(NumericKey, WorkedKeys) {
  struct Case {
    std::string field;
    Bytes key;
  };
  const Case cases[] = {
      {"", Key(0, 0, "0000000000")},
      {"    ", Key(0, 0, "0000000000")},
      {"0", Key(2, 0, "0000000000")},
      {"000", Key(2, 0, "0000000000")},
      {"0.0", Key(2, 0, "0000000000")},
      {"-0", Key(254, 0, "0000000000")},
      {"-", Key(254, 0, "0000000000")},
      {"5", Key(2, 127, "5000000000")},
      {"007", Key(2, 127, "7000000000")},
      {"7.", Key(2, 127, "7000000000")},
      {"7.0", Key(2, 127, "7000000000")},
      {"12.5", Key(2, 128, "1250000000")},
      {"-12.5", Key(254, 128, "1250000000")},
      {"0.05", Key(2, 125, "5000000000")},
      {".05", Key(2, 125, "5000000000")},
      {".5", Key(2, 126, "5000000000")},
      {"100", Key(2, 129, "1000000000")},
      {"  42  ", Key(2, 128, "4200000000")},
      {"+5", Key(2, 128, "+500000000")},
      {"1,5", Key(2, 129, "1,50000000")},
      {"1.2.3", Key(2, 127, "12.3000000")},
      {"- 5", Key(254, 128, " 500000000")},
      {"1234567890123", Key(2, 139, "1234567890")},
      {"-.000", Key(254, 0, "0000000000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field \"" + c.field + "\"");
    EXPECT_EQ(Normalise(c.field).key, c.key);
  }
}

TEST(NumericKey, KeepBitsFollowsSignAndDirection) {
  struct Case {
    std::string field;
    KeyDirection direction;
    bool keepBits;
  };
  const Case cases[] = {
      {"", Ascending, true},    {"", Descending, false},  {"3", Ascending, true},
      {"3", Descending, false}, {"-3", Ascending, false}, {"-3", Descending, true},
      {"-0", Ascending, false}, {"0", Descending, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalise(c.field, c.direction).keepBits, c.keepBits)
        << c.field << (c.direction == Ascending ? " ascending" : " descending");
  }
}

TEST(NumericKey, OrderAscendingAndDescending) {
  const std::vector<std::string> fields = {"10",   "-2",  "",    "0",   "3.5", "-0.5",
                                           "0.25", "100", "-10", "0.0", "-0"};
  EXPECT_EQ(SortFields(fields, Ascending),
            (std::vector<std::string>{"", "-10", "-2", "-0.5", "-0", "0", "0.0", "0.25", "3.5",
                                      "10", "100"}));
  EXPECT_EQ(SortFields(fields, Descending),
            (std::vector<std::string>{"100", "10", "3.5", "0.25", "0", "0.0", "-0", "-0.5", "-2",
                                      "-10", ""}));
}

TEST(NumericKey, OrderOfNeighbouringValues) {
  // Each list is in ascending order without equal keys; descending order is its reverse.
  const std::vector<std::vector<std::string>> lists = {
      {"", "-2", "-0.5", "-0", "0", "0.001", "0.05", "0.5", "7", "7.5", "10"},
      {"99", "1,5", "100"},  // the comma counts as a digit character
      {"-100", "-99", "-9.99", "-1", "-0.1", "-0.01"},
  };
  for (const std::vector<std::string>& list : lists) {
    EXPECT_EQ(SortFields(list, Ascending), list);
    EXPECT_EQ(SortFields(list, Descending), std::vector<std::string>(list.rbegin(), list.rend()));
  }
  // Groups of fields with identical keys (they then keep their input order).
  const std::vector<std::vector<std::string>> equal = {
      {"", "   "},   {"0", "0.0", "000", "0."},          {"7", "007", "7.", "7.0", " 7 "},
      {".5", "0.5"}, {"1234567890123", "1234567890999"},
  };
  for (const std::vector<std::string>& group : equal) {
    for (const std::string& field : group)
      EXPECT_EQ(Normalise(field).key, Normalise(group[0]).key) << field;
  }
}

TEST(NumericKey, ExponentsOutsideTheByteAreClamped) {
  // Integer parts of 129 and more digits, and runs of 125 and more zeros after a leading
  // point, do not fit the exponent byte; they are clamped so that order stays monotone and a
  // tiny value never equals zero.
  auto integer = [](size_t digits) { return "1" + std::string(digits - 1, '0'); };
  auto fraction = [](size_t zeros) { return "." + std::string(zeros, '0') + "1"; };
  EXPECT_EQ(Normalise(integer(129)).key[1], 255);
  EXPECT_EQ(Normalise(integer(130)).key[1], 255);
  EXPECT_EQ(Normalise(integer(250)).key[1], 255);
  EXPECT_EQ(Normalise(fraction(125)).key[1], 1);
  EXPECT_EQ(Normalise(fraction(126)).key[1], 1);
  EXPECT_EQ(Normalise(fraction(200)).key[1], 1);
  const std::vector<std::string> ascending = {
      "0",
      fraction(200),
      fraction(124),
      "1",
      integer(128),
      integer(129),
      "2" + std::string(253, '0'),
  };
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(Stored(ascending[i - 1], Ascending), Stored(ascending[i], Ascending)) << i;
    EXPECT_GT(Stored("-" + ascending[i - 1], Ascending), Stored("-" + ascending[i], Ascending))
        << i;
  }
}

TEST(NumericKey, OnlyTheFirst255BytesCount) {
  // The text is cut to 255 bytes before anything else: the blanks before the number fill it.
  EXPECT_EQ(Normalise(std::string(255, ' ') + "5").key, Normalise("").key);
  EXPECT_EQ(Normalise(std::string(254, ' ') + "5").key, Normalise("5").key);
  EXPECT_EQ(Normalise(std::string(254, '0') + "5" + "7").key, Normalise("5").key);
}

}  // namespace
}  // namespace quilvex
