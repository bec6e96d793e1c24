// Sorting terminated and delimited records end to end: one file and several, each format
// family of the terminated path, numeric and switched keys, checked against a plain stable
// sort written here; and the last record of a file that has no terminator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "sort_support.h"

namespace quilvex::sorttest {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

TEST(SortFormats, OneCrLfFileWithUnterminatedLastLineAndEndOfFileByte) {
  Random random(1);
  std::vector<std::string> lines = LinesWithSharedPrefixes(random, 400);
  lines.insert(lines.begin() + 17, "");
  lines.insert(lines.begin() + 90, "");
  const std::vector<Record> records = TerminatedRecords(lines, "\r\n", DefaultKey);
  // The file's last line has no CR LF and is followed by 0x1A: it is written with CR LF in
  // its sorted place, and the output ends with the one 0x1A.
  std::string input = Concatenate(records);
  input.resize(input.size() - 2);
  input += '\x1A';

  TempDir dir;
  dir.Write("in.txt", input);
  const auto r = RunSortIn(dir, {"in.txt", "out.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, SuccessTranscript);
  EXPECT_EQ(dir.Read("out.txt"), SortedOutput(records) + "\x1A");
  EXPECT_EQ(dir.List(), (Names{"in.txt", "out.txt"}));
}

TEST(SortFormats, EqualKeysAcrossFilesLeaveInTableOrderThenFileOrder) {
  // The table order c, a, b is not the name order.
  const Names files = {"c.txt", "a.txt", "b.txt"};
  Random random(2);
  std::vector<Record> all;
  TempDir dir;
  for (const std::string& name : files) {
    std::vector<std::string> lines;
    for (int i = 0; i < 150; ++i)
      lines.push_back(random.Text(2, "ab") + "/" + name + "/" + std::to_string(i));
    const std::vector<Record> records =
        TerminatedRecords(lines, "\r\n", [](const std::string& line) { return Slice(line, 1, 2); });
    dir.Write(name, Concatenate(records));
    all.insert(all.end(), records.begin(), records.end());
  }
  const auto r = RunSortIn(dir, {"c.txt+a.txt+b.txt", "out.txt", "", "1(2)"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, SuccessTranscript);
  EXPECT_EQ(dir.Read("out.txt"), SortedOutput(all));
  EXPECT_TRUE(RunFilesIn(dir).empty());
}

// The key transforms as the documentation states them: upper-casing of a to z for /I, then
// complement for /D, then reversal for /R.
std::string Transform(std::string bytes, bool descending, bool reverse, bool fold) {
  if (fold) {
    for (char& c : bytes) {
      if (uint8_t(c) >= 'a' && uint8_t(c) <= 'z') c = char(c - 32);
    }
  }
  if (descending) {
    for (char& c : bytes) c = char(255 - uint8_t(c));
  }
  if (reverse) std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// A numeric field's value in cents as a text whose byte order is the numeric order.
std::string NumericOrder(long cents) {
  std::string text = std::to_string(500000000L + cents);  // nine digits for |cents| < 4e8
  return std::string(12 - text.size(), '0') + text;
}

std::string CentsText(long cents) {
  const long whole = std::labs(cents) / 100;
  const long fraction = std::labs(cents) % 100;
  std::string text = (cents < 0 ? "-" : "") + std::to_string(whole);
  if (fraction != 0) text += "." + std::to_string(100 + fraction).substr(1);
  return text;
}

struct Line {
  std::string data;
  std::string key;
};

struct FormatCase {
  std::string name, format, key, terminator;
  std::function<Line(Random&, int)> make;
};

// Delimited lines: field 1 a short word, field 2 a word that is quoted (with the delimiter
// inside) or plain, field 3 a decimal number.
Line DelimitedLine(
    Random& random, int i, char delimiter, char quote,
    const std::function<std::string(const std::string&, const std::string&, long)>& key) {
  const std::string word1 = random.Text(1 + random.Below(3), "xyz");
  std::string field2 = random.Text(random.Below(8), "mnoMNO");
  std::string written2 = field2;
  if (random.Below(3) == 0) {
    field2 += delimiter + std::string("k");
    written2 = quote + field2 + quote;
  }
  long cents = long(random.Below(2000000)) - 1000000;
  if (cents == 0) cents = 7;
  std::string data =
      word1 + delimiter + written2 + delimiter + CentsText(cents) + delimiter + std::to_string(i);
  return {data, key(word1, field2, cents)};
}

TEST(SortFormats, EachTerminatedFormatFamilyAndKeySwitches) {
  const auto plainLine = [](Random& random, int i) {
    return random.Text(random.Below(7), "aAbB z") + "." + std::to_string(i);
  };
  const FormatCase cases[] = {
      {"LF", "LF", "", "\n",
       [&](Random& random, int i) {
         const std::string data = plainLine(random, i);
         return Line{data, DefaultKey(data)};
       }},
      {"one-byte terminator in hex", "#7C", "2(3)", "|",
       [&](Random& random, int i) {
         const std::string data = plainLine(random, i);
         return Line{data, Slice(data, 2, 3)};
       }},
      {"COMMA text key", "COMMA", "2(6)", "\r\n",
       [](Random& random, int i) {
         return DelimitedLine(random, i, ',', '"',
                              [](auto&, const std::string& f2, long) { return Slice(f2, 1, 6); });
       }},
      {"COMMA numeric key", "COMMA", "3(0)", "\r\n",
       [](Random& random, int i) {
         return DelimitedLine(random, i, ',', '"',
                              [](auto&, auto&, long cents) { return NumericOrder(cents); });
       }},
      {"COMMA numeric descending then text", "comma", "3(0)/D+1(3)", "\r\n",
       [](Random& random, int i) {
         return DelimitedLine(random, i, ',', '"', [](const std::string& f1, auto&, long cents) {
           return NumericOrder(-cents) + Slice(f1, 1, 3);
         });
       }},
      {"$ form", "$3B27:LF", "2(4)/D+1(2)", "\n",
       [](Random& random, int i) {
         return DelimitedLine(
             random, i, ';', '\'', [](const std::string& f1, const std::string& f2, long) {
               return Transform(Slice(f2, 1, 4), true, false, false) + Slice(f1, 1, 2);
             });
       }},
      {"switches /D /R /I", "CRLF", "3(4)/D+1(2)/R/I", "\r\n",
       [&](Random& random, int i) {
         const std::string data = plainLine(random, i);
         return Line{data, Transform(Slice(data, 3, 4), true, false, false) +
                               Transform(Slice(data, 1, 2), false, true, true)};
       }},
      {"switches /I then /D/R", "", "1(3)/I+4(2)/D/R", "\r\n",
       [&](Random& random, int i) {
         const std::string data = plainLine(random, i);
         return Line{data, Transform(Slice(data, 1, 3), false, false, true) +
                               Transform(Slice(data, 4, 2), true, true, false)};
       }},
      {"switches /D/I/R together", "LF", "2(3)/R/I/D", "\n",
       [&](Random& random, int i) {
         const std::string data = plainLine(random, i);
         return Line{data, Transform(Slice(data, 2, 3), true, true, true)};
       }},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Random random(3);
    std::vector<Record> records;
    for (int i = 0; i < 500; ++i) {
      const Line line = c.make(random, i);
      records.push_back({line.data + c.terminator, line.key});
    }
    TempDir dir;
    dir.Write("in.dat", Concatenate(records));
    std::vector<std::string> args = {"in.dat", "out.dat", c.format};
    if (!c.key.empty()) args.push_back(c.key);
    const auto r = RunSortIn(dir, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_EQ(dir.Read("out.dat"), SortedOutput(records));
    EXPECT_EQ(dir.List(), (Names{"in.dat", "out.dat"}));
  }
}

// /D with /I folded the complemented bytes: the letters were left as they were (b B a A c C
// sorted c b a C B A), and the bytes 133..158 (UTF-8 continuation bytes among them) sorted as
// if they were 165..190. A descending case-insensitive segment sorts without regard to case,
// equal keys in input order, and every byte but a..z exactly as with /D alone; a dBASE logical
// field with /D holds T and t as one value.
TEST(SortFormats, DescendingCaseInsensitiveKeysFoldTheLettersNotBytes133To158) {
  // Lines of one high byte and a tag, or of a two-byte UTF-8 letter and a tag.
  const auto lines = [](const std::vector<std::pair<std::string, char>>& items) {
    std::string text;
    for (const auto& [bytes, tag] : items) text += bytes + tag + "\n";
    return text;
  };
  const std::string highBytes = lines({{"\x85", '1'},
                                       {"\x9E", '2'},
                                       {"\x84", '3'},
                                       {"\xA5", '4'},
                                       {"\x9F", '5'},
                                       {"\xE1", '6'},
                                       {"\x90", '7'},
                                       {"\x85", '8'},
                                       {"\xC1", '9'}});
  const std::string highBytesDescending = lines({{"\xE1", '6'},
                                                 {"\xC1", '9'},
                                                 {"\xA5", '4'},
                                                 {"\x9F", '5'},
                                                 {"\x9E", '2'},
                                                 {"\x90", '7'},
                                                 {"\x85", '1'},
                                                 {"\x85", '8'},
                                                 {"\x84", '3'}});
  // Four letters of UTF-8 told apart by their second byte (0x84, 0x9E, 0x85, 0x9F).
  const std::string utf8 =
      lines({{"\xC4\x84", 'a'}, {"\xC5\x9E", 'b'}, {"\xC4\x85", 'c'}, {"\xC5\x9F", 'd'}});
  const std::string utf8Descending =
      lines({{"\xC5\x9F", 'd'}, {"\xC5\x9E", 'b'}, {"\xC4\x85", 'c'}, {"\xC4\x84", 'a'}});
  struct Case {
    std::string name, key, input, output;
  };
  const Case cases[] = {
      {"letters", "1(1)/D/I", "b\nB\na\nA\nc\nC\n", "c\nC\nb\nB\na\nA\n"},
      {"letters, upper case first", "1(1)/I/D", "B\nb\nA\na\n", "B\nb\nA\na\n"},
      {"words", "1(3)/D/I", "abc\nABD\nAbC\nabd\nab\n", "ABD\nabd\nabc\nAbC\nab\n"},
      {"bytes 133..158, /D alone", "1(1)/D", highBytes, highBytesDescending},
      {"bytes 133..158, /D/I", "1(1)/D/I", highBytes, highBytesDescending},
      {"UTF-8 continuation bytes", "1(2)/D/I", utf8, utf8Descending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("x.txt", c.input);
    const auto r = RunSortIn(dir, {"x.txt", "o.txt", "LF", c.key});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_EQ(dir.Read("o.txt"), c.output);
  }

  // A logical field is case-insensitive by itself: descending, T and t are one value (Y, T, N,
  // F, ? in that order), equal values in input order.
  using test::reliability::DbaseTable;
  const std::vector<test::reliability::DbaseField> fields = {{"ACTIVE", 'L', 1}, {"ID", 'C', 2}};
  const std::string table =
      DbaseTable(fields, {" t01", " F02", " T03", " ?04", " f05", " y06", " T07", " n08"});
  const size_t header = 32 + 32 * fields.size() + 1;
  TempDir dir;
  dir.Write("t.dbf", table);
  const auto r = RunSortIn(dir, {"t.dbf", "s.dbf", "DBASE", "1/D"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, SuccessTranscript);
  EXPECT_EQ(dir.Read("s.dbf"), table.substr(0, header) +
                                   " y06 t01 T03 T07 n08 F02 f05 ?04"
                                   "\x1A");
}

// A last record without terminator is written with one wherever it sorts. With a one-byte
// terminator the reader counts such a record followed by 0x1A as its data plus that byte; it
// used to go out ending in 0x1A and ran into the next record.
TEST(SortFormats, UnterminatedLastRecordBeforeEndOfFileByteGetsItsTerminator) {
  struct Case {
    std::string format, input, output;
  };
  const Case cases[] = {
      {"LF", "pear\nzoo\nfig\x1A", "fig\npear\nzoo\n\x1A"},
      {"LF", "pear\nzoo\nfig", "fig\npear\nzoo\n"},
      {"#7C", "pear|zoo|fig\x1A", "fig|pear|zoo|\x1A"},
      {"CRLF", "pear\r\nzoo\r\nfig\x1A", "fig\r\npear\r\nzoo\r\n\x1A"},
      {"CRLF", "pear\r\nzoo\r\nfig\r", "fig\r\r\npear\r\nzoo\r\n"},
      {"CRCRLF", "pear\r\r\nfig\x1A", "fig\r\r\npear\r\r\n\x1A"},
      // The end-of-file byte as the terminator itself: every record is terminated.
      {"#1A",
       "b\x1A"
       "a\x1A",
       "a\x1A"
       "b\x1A\x1A"},
      // A lone 0x1A after a complete record is no record.
      {"LF", "b\na\n\x1A", "a\nb\n\x1A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + testing::PrintToString(c.input));
    TempDir dir;
    dir.Write("in.txt", c.input);
    const auto r = RunSortIn(dir, {"in.txt", "out.txt", c.format});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.Read("out.txt"), c.output);
  }
}

}  // namespace
}  // namespace quilvex::sorttest
