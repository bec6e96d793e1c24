// Settings files: the file name with its default extension, and the text of the file read
// line by line into source list, destination, format and key.
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <string>

namespace quilvex {
namespace {

// A name that already ends in ".QVS" once upper-cased stays as it is, so "../job.qvs" keeps its
// directory part. Other names are cut at their first "." before ".QVS" is added, and "jobqvs",
// which has no ".", is extended whole.
TEST(SettingsFileName, UpperCasesAndAppliesTheDefaultExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"job", "JOB.QVS"},
      {"job.txt", "JOB.QVS"},
      {"job.qvs", "JOB.QVS"},
      {"Job.Qvs", "JOB.QVS"},
      {"JOB.QVS", "JOB.QVS"},
      {"../job.qvs", "../JOB.QVS"},
      // The first "." counts even in a directory part: everything after it becomes "QVS".
      {"../job", ".QVS"},
      {"dir.d/job", "DIR.QVS"},
      {"a.b.c", "A.QVS"},
      {"job.", "JOB.QVS"},
      {"jobqvs", "JOBQVS.QVS"},
      // Only a to z change case.
      {"j\xe4_1", "J\xe4_1.QVS"},
  };
  for (const auto& [parameter, expected] : cases) {
    EXPECT_EQ(SettingsFileName(parameter), expected) << parameter;
  }
}

// The result is 304 characters long: no fixed buffer size or path limit may shorten the name, as a
// shortened one could mean another file.
TEST(SettingsFileName, LongNamesAreKeptWhole) {
  const std::string longName(300, 'a');
  EXPECT_EQ(SettingsFileName(longName), std::string(300, 'A') + ".QVS");
}

struct Expected {
  // The values of all source lines in the order of the text, joined by "+".
  std::string sourceList;
  std::string destination;
  std::string format;
  std::string key;
};

struct ParseCase {
  const char* what;
  // Holds its line ends and any Ctrl-Z literally, since these decide where a line or the whole
  // text ends.
  std::string text;
  bool valid;
  Expected values;  // checked when valid
};

// The kind of a line is told by its leading columns. Source and destination values start at column
// 13, so "rem input   a.txt" gives "A.txt": "a" and "." fall in the upper-cased columns 13 and 14.
// The invocation takes 14 columns with its trailing blank, and the text from column 15 is split at
// its first blank into format and key.
TEST(SettingsText, ReadsTheThreeKindsOfLine) {
  // CR directly followed by LF is one line end, and either of them alone is one too. LF CR
  // therefore closes an empty line, which is rejected. One line end after the last line starts no
  // further line, but a second one does make an empty line.
  const ParseCase cases[] = {
      {"the example job",
       "REM INPUT   C:\\DATA\\PART1.TXT\r\nREM INPUT   C:\\DATA\\PART2.TXT\r\n"
       "REM OUTPUT  C:\\DATA\\ALL.TXT\r\nQUILVEX %1 %2 FIXED 12(4)/D\r\n",
       true,
       {"C:\\DATA\\PART1.TXT+C:\\DATA\\PART2.TXT", "C:\\DATA\\ALL.TXT", "FIXED", "12(4)/D"}},
      {"LF line ends",
       "REM INPUT   A\nREM OUTPUT  B\nQUILVEX %1 %2 COMMA 3\n",
       true,
       {"A", "B", "COMMA", "3"}},
      {"CR line ends",
       "REM INPUT   A\rREM OUTPUT  B\rQUILVEX %1 %2 COMMA 3\r",
       true,
       {"A", "B", "COMMA", "3"}},
      {"mixed line ends",
       "REM INPUT   A\r\nREM OUTPUT  B\nQUILVEX %1 %2 COMMA 3\r",
       true,
       {"A", "B", "COMMA", "3"}},
      {"no line end after the last line", "REM OUTPUT  OUT.txt", true, {"", "OUT.txt", "", ""}},
      {"an empty file", "", true, {"", "", "", ""}},
      {"only a destination", "REM OUTPUT  OUT.txt\r\n", true, {"", "OUT.txt", "", ""}},
      // Columns 1 to 14 are upper-cased before the test, the rest keeps its case.
      {"keywords in lower case", "rem input   a.txt\r\n", true, {"A.txt", "", "", ""}},
      {"columns 13 and 14 upper-cased", "rem output  ab.cdef\r\n", true, {"", "AB.cdef", "", ""}},
      {"invocation in lower case",
       "quilvex %1 %2 comma 3+1(5)/d\r\n",
       true,
       {"", "", "comma", "3+1(5)/d"}},
      // Columns 10 to 12 (source) and 11 to 12 (destination) are skipped whatever they hold.
      {"skipped columns", "REM INPUTxyzA\r\nREM OUTPUTxyB\r\n", true, {"A", "B", "", ""}},
      {"values keep trailing blanks",
       "REM INPUT   A  \r\nREM OUTPUT  B \r\n",
       true,
       {"A  ", "B ", "", ""}},
      {"a short source line has an empty value", "REM INPUT\r\n", true, {"", "", "", ""}},
      {"an empty source value adds a bare plus",
       "REM INPUT   A.TXT\r\nREM INPUT   \r\n",
       true,
       {"A.TXT+", "", "", ""}},
      {"an empty list takes the next value whole",
       "REM INPUT   \r\nREM INPUT   B\r\n",
       true,
       {"B", "", "", ""}},
      {"later lines replace destination, format and key",
       "REM OUTPUT  ONE\r\nQUILVEX %1 %2 FIXED 1\r\nREM OUTPUT  TWO\r\nQUILVEX %1 %2 COMMA\r\n",
       true,
       {"", "TWO", "COMMA", ""}},
      {"two blanks: the key starts with a blank",
       "QUILVEX %1 %2 COMMA  3+1(5)/D\r\n",
       true,
       {"", "", "COMMA", " 3+1(5)/D"}},
      {"a format without a key", "QUILVEX %1 %2 DBASE\r\n", true, {"", "", "DBASE", ""}},
      {"a format and a blank, no key", "QUILVEX %1 %2 DBASE \r\n", true, {"", "", "DBASE", ""}},
      {"an invocation line without any text", "QUILVEX %1 %2 \r\n", true, {"", "", "", ""}},
      {"a blank right after column 14: empty format",
       "QUILVEX %1 %2  5(2)\r\n",
       true,
       {"", "", "", "5(2)"}},
      // Ctrl-Z ends the file, within a line or after one.
      {"Ctrl-Z after the last line",
       "REM OUTPUT  O\r\n\x1a\r\ngarbage\r\n",
       true,
       {"", "O", "", ""}},
      {"Ctrl-Z within a line", "REM OUTPUT  O\x1a rest", true, {"", "O", "", ""}},
      // Rejected lines.
      {"an empty line in the middle", "REM INPUT   a\r\n\r\nREM OUTPUT  b\r\n", false, {}},
      {"an empty first line", "\r\nREM OUTPUT  b\r\n", false, {}},
      {"two line ends at the end", "REM OUTPUT  b\r\n\r\n", false, {}},
      {"two LFs at the end", "REM OUTPUT  b\n\n", false, {}},
      {"CR CR at the end", "REM OUTPUT  b\r\r", false, {}},
      {"only a line end", "\r\n", false, {}},
      {"LF CR is two line ends", "REM OUTPUT  b\n\rREM INPUT   a\r\n", false, {}},
      {"a comment line", "REM OUTPUT  b\r\nREM comment\r\n", false, {}},
      {"invocation without the trailing blank", "QUILVEX %1 %2\r\n", false, {}},
      {"invocation with other parameters", "QUILVEX %1 %3 CRLF 1\r\n", false, {}},
      {"a leading blank", " REM INPUT   a\r\n", false, {}},
      {"a line of blanks", "REM OUTPUT  b\r\n   \r\n", false, {}},
      {"Ctrl-Z does not hide an earlier bad line", "bad\r\n\x1a", false, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsValues values;
    // All four values start out filled, so a value that no line of the text sets must be cleared
    // by the parser: the empty file has to turn each "stale" into an empty string.
    values.sourceList = "stale";
    values.destination = "stale";
    values.format = "stale";
    values.key = "stale";
    // A wrong verdict ends the whole test here, so the cases after it do not run.
    ASSERT_EQ(ParseSettingsText(c.text, values), c.valid);
    // For rejected text only the verdict counts; what the values then hold is left open.
    if (!c.valid) continue;
    EXPECT_EQ(values.sourceList, c.values.sourceList);
    EXPECT_EQ(values.destination, c.values.destination);
    EXPECT_EQ(values.format, c.values.format);
    EXPECT_EQ(values.key, c.values.key);
  }
}

// The same values object goes through all three calls without a reset, so the empty keys expected
// later also show that the 64 digits left by the first call are cleared.
TEST(SettingsText, FormatAndKeyAreCut) {
  SettingsValues values;
  // A format of 31 characters still finds its blank within the first 32 characters.
  const std::string format31(31, 'F');
  const std::string longKey(100, '1');
  ASSERT_TRUE(ParseSettingsText("QUILVEX %1 %2 " + format31 + " " + longKey + "\r\n", values));
  EXPECT_EQ(values.format, format31);
  // The first 64 of the 100 digits are kept, and the line is still accepted.
  EXPECT_EQ(values.key, longKey.substr(0, 64));

  // No blank within 32 characters: the text cut to 32 is the format, the key is empty.
  ASSERT_TRUE(ParseSettingsText("QUILVEX %1 %2 " + std::string(40, 'F') + " 12\r\n", values));
  // Of the 40 letters 32 are kept. The other 8 and the "12" after the blank are dropped and do not
  // move into the key.
  EXPECT_EQ(values.format, std::string(32, 'F'));
  EXPECT_EQ(values.key, "");
  // With 32 letters the blank is the 33rd character, one past the range searched, so the key is
  // lost although the format itself fits. With 31 letters the blank was the 32nd and the key was
  // found.
  ASSERT_TRUE(ParseSettingsText("QUILVEX %1 %2 " + std::string(32, 'F') + " 12\r\n", values));
  EXPECT_EQ(values.format, std::string(32, 'F'));
  EXPECT_EQ(values.key, "");
}

TEST(SettingsText, FileNamesAreNotCut) {
  // A cut destination could name another file, which the run would then replace.
  SettingsValues values;
  const std::string longName = "DIR/" + std::string(290, 'n') + ".txt";
  ASSERT_TRUE(ParseSettingsText("REM OUTPUT  " + longName + "\r\nREM INPUT   " + longName +
                                    "\r\nREM INPUT   " + longName + "\r\n",
                                values));
  EXPECT_EQ(values.destination, longName);
  // The list is not cut either: 298 + 1 + 298 = 597 characters. The destination line comes first
  // here, so the kinds of line need no fixed order.
  EXPECT_EQ(values.sourceList, longName + "+" + longName);
}

TEST(SettingsText, LongLinesOfNoKindAreStillRejected) {
  SettingsValues values;
  EXPECT_FALSE(ParseSettingsText(std::string(300, 'x') + "\r\n", values));
  // A valid first line does not save the text, and a line of 300 blanks is rejected just as a
  // short one is.
  EXPECT_FALSE(ParseSettingsText("REM OUTPUT  a\r\n" + std::string(300, ' ') + "\r\n", values));
}

}  // namespace
}  // namespace quilvex
