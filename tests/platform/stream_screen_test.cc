// The stream console's pending window: which rows leave, and what the end puts out.
#include "platform/stream_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace quilvex::platform {
namespace {

// Joins what has already left the window with what the end puts out, so a case can compare the
// whole output without regard to when each row left.
std::string Finished(StreamScreen& screen) {
  std::string out = screen.TakeOutput();
  screen.Finish();
  return out + screen.TakeOutput();
}

// The sequence the sort writes for pass 1: the heading, progress texts overwritten in place
// at column 29, the closing text at column 28, then the next heading.
TEST(StreamScreen, PassProgressLeavesOnlyTheFinalHeadingRow) {
  StreamScreen screen;
  screen.Write("Pass 1: Input and Sorting:  ");
  screen.LineEnd();
  // Columns count from 1: the heading fills 28, so 29 is the first column after it.
  screen.MoveToColumnOfRowAbove(29);
  screen.Write("Creating Keys... ");
  // Each text is padded to 17 characters, so it covers the one before it completely.
  for (const char* text : {"Sorting Keys...  ", "Merging Keys...  ", "Creating Keys... "}) {
    screen.Write(" ");
    screen.LineEnd();
    screen.MoveToColumnOfRowAbove(29);
    screen.Write(text);
  }
  screen.Write(" ");
  screen.LineEnd();
  // One column further left than the progress texts, on the heading's second blank; the 20
  // characters reach column 47, past the last progress text's end at 45.
  screen.MoveToColumnOfRowAbove(28);
  screen.Write("First pass complete.");
  screen.Write(" ");
  screen.LineEnd();
  EXPECT_EQ(screen.TakeOutput(), "") << "the heading row is still within the window";
  screen.Write("Pass 2: Merging:");
  screen.LineEnd();
  // The second line end puts the cursor two rows below the heading, which lets that row go.
  EXPECT_EQ(screen.TakeOutput(), "Pass 1: Input and Sorting: First pass complete. \n");
  screen.Finish();
  EXPECT_EQ(screen.TakeOutput(), "Pass 2: Merging:\n");
}

TEST(StreamScreen, RowLeavesOnceTheCursorIsTwoRowsBelow) {
  StreamScreen screen;
  screen.Write("one\n");
  EXPECT_EQ(screen.TakeOutput(), "");
  screen.Write("two\n");
  EXPECT_EQ(screen.TakeOutput(), "one\n");
  // The cursor ends on the row of "four", two below "two" but only one below "three", so "three"
  // stays pending.
  screen.Write("three\nfour");
  EXPECT_EQ(screen.TakeOutput(), "two\n");
  screen.Finish();
  EXPECT_EQ(screen.TakeOutput(), "three\nfour\n");
}

struct EndCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*writes)(StreamScreen&);
  const char* expected;
};

const EndCase endCases[] = {
    {"nothing written", [](StreamScreen&) {}, ""},
    {"run ends mid-row", [](StreamScreen& s) { s.Write("Press any key:"); }, "Press any key:\n"},
    {"empty cursor row is not put out", [](StreamScreen& s) { s.Write("a\n"); }, "a\n"},
    {"an empty line before the cursor row is kept", [](StreamScreen& s) { s.Write("a\n\n"); },
     "a\n\n"},
    {"trailing blanks are kept", [](StreamScreen& s) { s.Write("a  \n"); }, "a  \n"},
    {"cursor moved up: the row below with text still goes out",
     [](StreamScreen& s) {
       s.Write("top\nbelow");
       s.MoveToColumnOfRowAbove(1);
       s.Write("T");
     },
     "Top\nbelow\n"},
    {"writing past the end of a row fills with blanks",
     [](StreamScreen& s) {
       s.Write("ab\n");
       // "ab" ends at column 2, so writing at column 5 leaves columns 3 and 4 to be filled with
       // blanks.
       s.MoveToColumnOfRowAbove(5);
       s.Write("Z");
     },
     "ab  Z\n"},
    {"overwrite in the middle keeps the rest of the row",
     [](StreamScreen& s) {
       s.Write("abcdef\n");
       s.MoveToColumnOfRowAbove(2);
       s.Write("XY");
     },
     "aXYdef\n"},
    {"line end after moving up lands on the row below without clearing it",
     [](StreamScreen& s) {
       s.Write("top\nlow");
       // Column 4 is just past "top"; the line end then returns to column 1 of "low", where "L"
       // replaces only the "l".
       s.MoveToColumnOfRowAbove(4);
       s.Write("!\n");
       s.Write("L");
     },
     "top!\nLow\n"},
    {"on the top pending row a move up stays on that row",
     [](StreamScreen& s) {
       s.Write("abc");
       // With no pending row above, only the column changes, and "X" replaces the "b".
       s.MoveToColumnOfRowAbove(2);
       s.Write("X");
     },
     "aXc\n"},
};

TEST(StreamScreen, EndOfRun) {
  for (const EndCase& c : endCases) {
    // A new screen for each case keeps pending rows from carrying over into the next.
    StreamScreen screen;
    c.writes(screen);
    EXPECT_EQ(Finished(screen), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quilvex::platform
