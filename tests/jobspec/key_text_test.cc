// Key texts, for a given record format, to key segments or error codes; the number conversion.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "jobspec/key_parameter.h"
#include "shell/job_state.h"

namespace quilvex {
namespace {

// Checks the key text parser and its number conversion against tables of inputs and expected
// results. For the parser, each row names a text and a record kind; Parse turns the kind into a
// RecordFormat, and the loop compares the returned error first, then the segments one by one. The
// record kind matters because the same text can be valid for one format and an error for another:
// "3(0)" becomes a 12-byte numeric segment for Comma, a zero-length one for Dbase and error 52 for
// the other two.
enum class Kind { Terminated, Comma, Dbase, Fixed80 };

struct Seg {
  // Counted from 1: a position of 0 is rejected with error 51.
  int position;
  int length;
  bool descending = false;
  bool rightToLeft = false;
  bool caseInsensitive = false;
  // Set in the rows where a delimited key gives length 0, which the parser replaces by 12.
  bool numeric = false;
};

struct KeyCase {
  std::string text;
  Kind kind;
  // 0 means the text parses. In the rows below, 51 goes with a bad position or a ninth segment, 52
  // with a bad length or a key that is too long, and 53 with a segment that ends past the fixed
  // record: 75(7) would end at byte 81 of 80.
  int error;
  // Left empty in the error rows, where it is not compared.
  std::vector<Seg> segments = {};
};

KeyParseResult Parse(const std::string& text, Kind kind) {
  RecordFormat format;
  format.delimited = kind == Kind::Comma;
  format.dbaseInput = kind == Kind::Dbase;
  // A length of 0 stands for records that are not fixed-length, so no end bound applies to the
  // segments.
  format.fixedLength = kind == Kind::Fixed80 ? 80 : 0;
  return ParseKeyText(text, format);
}

TEST(KeyText, TextsGiveSegmentsOrErrors) {
  const auto T = Kind::Terminated;
  const std::vector<KeyCase> cases = {
      {"", T, 0, {{1, 100}}},
      {"", Kind::Fixed80, 0, {{1, 100}}},  // the default is not bound-tested
      {"12(4)/D+4(2)/R/I", T, 0, {{12, 4, true}, {4, 2, false, true, true}}},
      {"5", T, 0, {{5, 1}}},
      {"5(3", T, 0, {{5, 3}}},
      {"5(3)X", T, 0, {{5, 3}}},
      {"5/d", T, 0, {{5, 1, true}}},
      {"5/DESC", T, 0, {{5, 1, true}}},
      {"5/X", T, 0, {{5, 1}}},
      {"5/", T, 0, {{5, 1}}},
      {"5/D(3)", T, 0, {{5, 1, true}}},
      {"5(2)/i/r/d/r", T, 0, {{5, 2, true, true, true}}},
      {"1(5)+", T, 0, {{1, 5}}},
      {"1++2", T, 51},
      {"+1", T, 51},
      {"(5)", T, 51},
      {"5()", T, 52},
      {"5(X)", T, 52},
      {"5(3 )", T, 52},
      {"5)(3", T, 52},  // the ")" before the "(" leaves an empty length text
      {"5 (3)", T, 51},
      {" 5(3)", T, 0, {{5, 3}}},
      {"5( 3)", T, 0, {{5, 3}}},
      {"$A(2)", T, 0, {{10, 2}}},
      {"$a($10)", T, 0, {{10, 16}}},
      {"+5(+3)", T, 51},  // a leading "+" splits off an empty segment
      {"5(+3)", T, 52},   // the "+" splits: "5(" has an empty length text
      {"3(0)", T, 52},
      {"3(0)", Kind::Comma, 0, {{3, 12, false, false, false, true}}},
      {"3(0)/D+1(4)", Kind::Comma, 0, {{3, 12, true, false, false, true}, {1, 4}}},
      {"3(0)", Kind::Dbase, 0, {{3, 0}}},
      {"3(0)", Kind::Fixed80, 52},
      {"75(6)", Kind::Fixed80, 0, {{75, 6}}},
      {"75(7)", Kind::Fixed80, 53},
      {"80", Kind::Fixed80, 0, {{80, 1}}},
      {"1(2)+81", Kind::Fixed80, 53},
      {"0(5)", T, 51},
      {"-2(5)", T, 51},
      {"5(-1)", T, 52},
      {"32767", T, 0, {{32767, 1}}},
      {"32768", T, 51},
      {"99999999999", T, 51},
      {"5(32768)", T, 52},
      {"5+X", T, 51},     // the second segment fails
      {"5(0)+X", T, 52},  // segments fail in order: the first one's length
      {"1+2+3+4+5+6+7+8", T, 0, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}},
      {"1+2+3+4+5+6+7+8+", T, 0, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}},
      {"1+2+3+4+5+6+7+8+9", T, 51},
      {"1+2+3+4+5+6+7+8+9(0)", T, 51},
      // The key record (7 + the key bytes) holds at most 1,032 bytes.
      {"1(1025)", T, 0, {{1, 1025}}},
      {"1(1026)", T, 52},
      {"1(1000)+2(26)", T, 52},
      {"1(0)+2(0)", Kind::Dbase, 0, {{1, 0}, {2, 0}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE("key \"" + c.text + "\" kind " + std::to_string(static_cast<int>(c.kind)));
    const KeyParseResult r = Parse(c.text, c.kind);
    ASSERT_EQ(r.error, c.error);
    // After an expected error the spec is not looked at, so these rows fix nothing about its
    // contents.
    if (c.error != 0) continue;
    // Must stop the test on a mismatch, since the loop below indexes the parsed segments by the
    // expected count.
    ASSERT_EQ(r.spec.segmentCount, c.segments.size());
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const Seg& want = c.segments[i];
      // Parsed segments are numbered from 1, the expected ones from 0.
      const KeySegment& got = r.spec.segments[i + 1];
      SCOPED_TRACE("segment " + std::to_string(i + 1));
      EXPECT_EQ(got.position, want.position);
      EXPECT_EQ(got.length, want.length);
      EXPECT_EQ(got.direction == KeyDirection::Descending, want.descending);
      // A descending segment has its bits complemented when the key is built, so this flag must be
      // the opposite of descending.
      EXPECT_EQ(got.keepBits, !want.descending);
      EXPECT_EQ(got.rightToLeft, want.rightToLeft);
      EXPECT_EQ(got.caseInsensitive, want.caseInsensitive);
      EXPECT_EQ(r.spec.numericField[i + 1], want.numeric);
    }
    // Entries after the last segment must be false too; with two segments this checks 3 up to and
    // including MaxKeySegments.
    for (size_t n = c.segments.size() + 1; n <= MaxKeySegments; ++n) {
      EXPECT_FALSE(r.spec.numericField[n]);
    }
  }
}

TEST(KeyText, ConvertsNumbers) {
  struct NumberCase {
    std::string text;
    // No value means the text is not a number, which keeps "" apart from "0". Numbers out of range
    // still have a value, the nearest 32-bit limit.
    std::optional<int32_t> value;
  };
  const NumberCase cases[] = {
      {"12", 12},
      {"  7", 7},
      {"+3", 3},
      {"-4", -4},
      {"$1F", 31},
      {"-$10", -16},
      {"0", 0},
      {"", {}},
      {" ", {}},
      {"+", {}},
      {"$", {}},
      {"-$", {}},
      {"5 ", {}},
      {"1A", {}},
      {"$G", {}},
      {"$ 1", {}},
      {"- 1", {}},
      {"1.5", {}},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(ConvertKeyNumber(c.text), c.value) << "\"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace quilvex
