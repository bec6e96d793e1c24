// The help screen's piece table against the screen's layout: rows, attributes and the row
// lengths the layout gives.
#include "shell/help_screen.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quilvex {
namespace {

using platform::TextAttribute;

// Joins the pieces of a row in table order, so row 1 with its pieces of 51 and 21 characters reads
// as one string of 72. The index operator creates the row at its first piece, so row 20, whose
// only piece is empty, still gets an entry and counts among the rows.
std::map<int, std::string> Rows() {
  std::map<int, std::string> rows;
  for (const HelpPiece& piece : HelpScreenPieces()) rows[piece.line] += piece.text;
  return rows;
}

TEST(HelpScreen, PiecesHaveTheirLayoutAttributesAndLengths) {
  constexpr TextAttribute N = TextAttribute::Normal, H = TextAttribute::High,
                          L = TextAttribute::Low;
  struct Layout {
    int line;
    TextAttribute attribute;
    std::size_t length;
  };
  const Layout layout[] = {
      {1, N, 51},  {1, H, 21},  {2, H, 79},  {3, H, 51},  {4, L, 7},   {4, H, 19},  {5, H, 33},
      {5, L, 46},  {6, L, 78},  {7, H, 30},  {8, H, 40},  {8, L, 39},  {9, L, 72},  {10, L, 57},
      {11, L, 47}, {12, L, 73}, {13, H, 50}, {13, L, 29}, {14, L, 79}, {15, L, 79}, {16, L, 78},
      {17, L, 73}, {18, L, 71}, {19, L, 73}, {20, H, 0},
  };
  const auto pieces = HelpScreenPieces();
  // Stops the test when the table is too short, since the loop below indexes it without a check.
  // More pieces than in the layout are allowed, because the notice rows and the prompt follow.
  ASSERT_GE(pieces.size(), std::size(layout));
  for (std::size_t i = 0; i < std::size(layout); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i) + " of line " + std::to_string(layout[i].line));
    EXPECT_EQ(pieces[i].line, layout[i].line);
    EXPECT_EQ(pieces[i].attribute, layout[i].attribute);
    EXPECT_EQ(pieces[i].text.size(), layout[i].length);
  }
  // The notice block and the prompt, all high.
  for (std::size_t i = std::size(layout); i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].attribute, TextAttribute::High) << "line " << pieces[i].line;
  }
  EXPECT_EQ(pieces.back().line, 24);
  EXPECT_EQ(pieces.back().text, "Press any key to continue:");
}

TEST(HelpScreen, RowsReadAsTheLayoutSays) {
  const auto rows = Rows();
  // Counts rows, not pieces: row 8 has two pieces but one entry.
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows.at(1), "Sort any size file(s) with specified key(s)                  Quilvex(tm)");
  EXPECT_EQ(rows.at(2), std::string(55, ' ') + "Version 2.01  11/19/1994");
  EXPECT_EQ(rows.at(4), "   -or- QuilvexC  settings");
  EXPECT_EQ(rows.at(6), std::string(13, ' ') +
                            "'file1+file2+file3...file8' format.  Drive and path are optional.");
  EXPECT_EQ(rows.at(14), std::string(13, ' ') +
                             "key segments use: key1+key2+key3...key8   (e.g.'12(4)/D+4(2)/R/I')");
  EXPECT_EQ(rows.at(20), "");
  // The notice rows hold text and fit an 80-column screen without wrapping.
  for (int line = 21; line <= 23; ++line) {
    EXPECT_FALSE(rows.at(line).empty()) << line;
    EXPECT_LE(rows.at(line).size(), 79u) << line;
  }
  // Checks the joined rows, which the lengths of single pieces do not bound: row 8 is 40 + 39 = 79
  // characters and just fits.
  for (const auto& [line, text] : rows) EXPECT_LE(text.size(), 79u) << line;
}

}  // namespace
}  // namespace quilvex
