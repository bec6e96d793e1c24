// Format texts to RecordFormat settings or error codes, and the hex rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobspec/record_format.h"
#include "shell/job_state.h"

namespace quilvex {
namespace {

struct FormatCase {
  std::string text;
  int error;
  uint16_t fixedLength = 0;
  std::vector<uint8_t> terminator = {0x0D, 0x0A};
  bool delimited = false;
  bool dbase = false;
  uint8_t delimiter = 0x2C;
  uint8_t quote = 0x22;
};

// Applies a format text as the format phase does: the delimiter and quote go to the field table.
int Apply(const std::string& text, RecordFormat& format, FieldTable& fields) {
  const FormatTextResult result = ApplyFormatText(text, format);
  if (result.separators) {
    fields.delimiter = result.separators->delimiter;
    fields.quote = result.separators->quote;
  }
  return result.error;
}

std::vector<uint8_t> TerminatorOf(const RecordFormat& f) {
  return std::vector<uint8_t>(f.terminator.begin(), f.terminator.begin() + f.terminatorLength);
}

TEST(FormatText, TextsGiveSettingsOrErrors) {
  const std::vector<uint8_t> lf = {0x0A};
  const std::vector<FormatCase> cases = {
      {"", 0},
      {"CRLF", 0},
      {"crlf", 0},
      {"fixed", 0},  // the length is measured later; here only the reset
      {"Comma", 0, 0, {0x0D, 0x0A}, true},
      {"dbase", 0, 0, {0x0D, 0x0A}, false, true},
      {"120", 0, 120},
      {"0", 0, 0},
      {"007", 0, 7},
      {"12A", 40},
      {"1-2", 40},
      {"1 ", 40},
      {"65535", 0, 65535},
      {"65536", 41},
      {"2147483647", 41},
      {"2147483648", 40},
      {"99999999999999999999", 40},
      {"$2C22:CRLF", 0, 0, {0x0D, 0x0A}, true},
      {"$3B27:LF", 0, 0, lf, true, false, 0x3B, 0x27},
      {"$3b27:#0a", 0, 0, lf, true, false, 0x3B, 0x27},
      {"$092209:LF", 40},  // the first ":" is not at position 6
      {"$2C22CRLF", 40},
      {"$2C22:XX", 40},
      {"$2C22:", 40},
      {"$2C2:LF", 40},
      {"$2C22:C", 0, 0, {0x0D, 0x0A}, true},
      {"$2C22:CRXF", 40},
      {"LF", 0, 0, lf},
      {"LFCR", 0, 0, {0x0A, 0x0D}},
      {"CRCRLF", 0, 0, {0x0D, 0x0D, 0x0A}},
      {"CRLX", 0},
      {"CRXF", 40},
      {"LFC", 0, 0, lf},
      {"C", 0},
      {"L", 0},
      {"#", 0},
      {"#0", 0},
      {"#0D0A", 0},
      {"#0D0A0", 0},
      {"#1e", 0, 0, {0x1E}},
      {"#0102030405060708", 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"#010203040506070809", 40},
      {"CRCRCRCRCRCRCRLF", 0, 0, {0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0A}},
      {"CRCRCRCRCRCRCRCRLF", 40},
      {"COMMAS", 40},
      {"FIXED1", 40},
      {"X", 40},
      {"-5", 40},
      {" 5", 40},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE("format \"" + c.text + "\"");
    RecordFormat format;
    FieldTable fields;
    ASSERT_EQ(Apply(c.text, format, fields), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(format.fixedLength, c.fixedLength);
    EXPECT_EQ(TerminatorOf(format), c.terminator);
    EXPECT_EQ(format.delimited, c.delimited);
    EXPECT_EQ(format.dbaseInput, c.dbase);
    EXPECT_EQ(fields.delimiter, c.delimiter);
    EXPECT_EQ(fields.quote, c.quote);
  }
}

TEST(FormatText, ClassifiesInGrammarOrder) {
  EXPECT_EQ(ClassifyFormat(""), FormatForm::Empty);
  EXPECT_EQ(ClassifyFormat("FIXED"), FormatForm::Fixed);
  EXPECT_EQ(ClassifyFormat("COMMA"), FormatForm::Comma);
  EXPECT_EQ(ClassifyFormat("12A"), FormatForm::Number);
  EXPECT_EQ(ClassifyFormat("DBASE"), FormatForm::Dbase);
  EXPECT_EQ(ClassifyFormat("$2C22:LF"), FormatForm::Dollar);
  EXPECT_EQ(ClassifyFormat("#0A"), FormatForm::Terminator);
  EXPECT_EQ(ClassifyFormat("COMMAS"), FormatForm::Terminator);
  EXPECT_EQ(ClassifyFormat("DBASEX"), FormatForm::Invalid);
}

// Every form but the empty one starts from a clean slate: a previous fixed length, delimited or
// dBASE setting does not leak into the new form, while settings the form does not name stay.
TEST(FormatText, FormsResetLengthAndKindButKeepOtherSettings) {
  RecordFormat format;
  FieldTable fields;
  format.fixedLength = 50;
  format.delimited = true;
  format.dbaseInput = true;
  format.terminator = {0x0A};
  format.terminatorLength = 1;
  fields.delimiter = ';';
  ASSERT_EQ(Apply("#1E", format, fields), 0);
  EXPECT_EQ(format.fixedLength, 0);
  EXPECT_FALSE(format.delimited);
  EXPECT_FALSE(format.dbaseInput);
  EXPECT_EQ(TerminatorOf(format), std::vector<uint8_t>{0x1E});
  EXPECT_EQ(fields.delimiter, ';');

  ASSERT_EQ(Apply("120", format, fields), 0);
  EXPECT_EQ(format.fixedLength, 120);
  EXPECT_EQ(TerminatorOf(format), std::vector<uint8_t>{0x1E});

  // A shorter terminator leaves no stale bytes of a longer one behind.
  ASSERT_EQ(Apply("CRCRLF", format, fields), 0);
  ASSERT_EQ(Apply("LF", format, fields), 0);
  EXPECT_EQ(format.terminator[1], 0);
}

TEST(FormatText, HexRuleFoldsEveryCharacterModulo256) {
  struct HexCase {
    char high, low;
    uint8_t value;
  };
  const HexCase cases[] = {
      {'0', '0', 0x00}, {'2', 'C', 0x2C}, {'F', 'F', 0xFF},
      {'0', 'A', 0x0A}, {'G', '0', 0x00},  // G is 16: 256 folds to 0
      {'G', 'Z', 0x23},                    // 16 * 16 + 35 = 291
      {'!', '0', 0x10},                    // "!" is 0x21 - 0x30 = -15: -240 folds to 16
      {'0', '/', 0xFF},                    // "/" is -1
  };
  for (const HexCase& c : cases) {
    EXPECT_EQ(HexPairValue(c.high, c.low), c.value) << c.high << c.low;
  }
}

TEST(FormatText, FindsTheFirstCrLfPair) {
  const std::string bytes = "ab\rc\r\nde\r\n";
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(FindCrLfEnd(p, bytes.size()), 6u);
  EXPECT_EQ(FindCrLfEnd(p, 5), 0u);  // the CR is held, its LF not yet
  EXPECT_EQ(FindCrLfEnd(p, 0), 0u);
  const std::string reversed = "\n\r";
  EXPECT_EQ(FindCrLfEnd(reinterpret_cast<const uint8_t*>(reversed.data()), 2), 0u);
}

}  // namespace
}  // namespace quilvex
