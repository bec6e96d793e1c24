// The help screen: the usage, the parameters, the formats and the key syntax, then a notice
// and a key prompt. Each row is written piece by piece in the piece's text attribute; the help
// text is the same rows, plain, without the prompt.
#include "shell/help_screen.h"

#include <array>
#include <string>

#include "platform/exit_chain.h"

namespace quilvex {

namespace {

using platform::TextAttribute;

#ifndef QUILVEX_DOC_DIR
// A build may define this itself. It has to be a string literal, because the row below is joined
// from adjacent literals, and it takes no trailing slash, since "/." follows it.
#define QUILVEX_DOC_DIR "/usr/share/doc/quilvex"
#endif
// The documentation directory of the prefix the program is built for; a directory too long for
// the row is left to the manual page, so that the screen keeps its 24 rows of 80 columns.
constexpr std::string_view DocumentationInDirectory =
    "Documentation: man QuilvexC, and Quilvex.DOC in " QUILVEX_DOC_DIR "/.";
// The fixed text around the directory takes 50 characters, so a directory of up to 29 fits in the
// 79 allowed. The default has 22 and gives a row of 72.
constexpr std::string_view DocumentationRow =
    DocumentationInDirectory.size() < 80
        ? DocumentationInDirectory
        : "Documentation: man QuilvexC (it names the directory of Quilvex.DOC).";

// The order here is the order on the screen: pieces with the same line number stand side by side,
// as the 7 and 19 characters of row 4 do. Row 20 has a piece of length 0 because each row needs an
// entry to pass RowsInOrder. Row 23 takes its length from the text, as the build decides which of
// the two texts it shows.
constexpr std::array HelpPieces = std::to_array<HelpPiece>({
    {1, TextAttribute::Normal, "Sort any size file(s) with specified key(s)        ", 51},
    {1, TextAttribute::High, "          Quilvex(tm)", 21},
    {2, TextAttribute::High,
     "                                                       "
     "Version 2.01  11/19/1994",
     79},
    {3, TextAttribute::High, "USAGE:  QuilvexC  source destination [format [key]]", 51},
    {4, TextAttribute::Low, "   -or-", 7},
    {4, TextAttribute::High, " QuilvexC  settings", 19},
    {5, TextAttribute::High, "source       Input data file(s). ", 33},
    {5, TextAttribute::Low, "For multiple files, use wildcards (*/?) and/or", 46},
    {6, TextAttribute::Low,
     "             "
     "'file1+file2+file3...file8' format.  Drive and path are optional.",
     78},
    {7, TextAttribute::High, "destination  Output data file.", 30},
    {8, TextAttribute::High, "format       Format of source file(s).  ", 40},
    {8, TextAttribute::Low, "See Quilvex.DOC for additional formats.", 39},
    {9, TextAttribute::Low,
     "   CRLF         Records ending in CR & LF combo.  Format default = CRLF.", 72},
    {10, TextAttribute::Low, "   FIXED        Fixed length records ending with a CR LF.", 57},
    {11, TextAttribute::Low, "   COMMA        Standard comma delimited files.", 47},
    {12, TextAttribute::Low,
     "   dBASE        dBASE and compatible files. (NOTE: Use only 1 input file)", 73},
    {13, TextAttribute::High, "key          Key segment: pos[(len)][/D][/R][/I]  ", 50},
    {13, TextAttribute::Low, "Default=1(100).  For multiple", 29},
    {14, TextAttribute::Low,
     "             "
     "key segments use: key1+key2+key3...key8   (e.g.'12(4)/D+4(2)/R/I')",
     79},
    {15, TextAttribute::Low,
     "   pos          Starting byte of segment. For delimited or dBASE, field number.", 79},
    {16, TextAttribute::Low,
     "   len          Num of bytes in segment. Set to 0 for delimited numeric field.", 78},
    {17, TextAttribute::Low,
     "   /D           Sort key segment in descending order. (Default=Ascending)", 73},
    {18, TextAttribute::Low,
     "   /R           Sort key segment right-to-left. (Default=Left-to-right)", 71},
    {19, TextAttribute::Low,
     "   /I           Sort key segment as case insensitive. (Default=Sensitive)", 73},
    {20, TextAttribute::High, "", 0},
    {21, TextAttribute::High,
     "Quilvex is a sort utility for data files of any size, one file or up to eight.", 78},
    {22, TextAttribute::High,
     "A job can be kept in a settings file (default extension .QVS) and run again.", 76},
    {23, TextAttribute::High, DocumentationRow, DocumentationRow.size()},
    {24, TextAttribute::High, "Press any key to continue:", 26},
});

// Compares piece by piece while compiling, so an edited text whose count was left alone stops the
// build. The sum of a row's pieces is not looked at: row 13, with 50 + 29 = 79, is already full.
constexpr bool PieceLengthsHold() {
  for (const HelpPiece& piece : HelpPieces) {
    if (piece.text.size() != piece.length) return false;
  }
  return true;
}
static_assert(PieceLengthsHold(), "a help piece does not have its layout length");

// Each piece must stay on the row of the one before it or go to the next: 4, 4, 5 passes, while 19
// followed by 21 fails.
constexpr bool RowsInOrder() {
  int line = 1;
  for (const HelpPiece& piece : HelpPieces) {
    if (piece.line != line && piece.line != line + 1) return false;
    line = piece.line;
  }
  // The loop alone would let the table begin at row 2, since it starts from 1 and accepts one step
  // more.
  return HelpPieces.front().line == 1 && line == HelpLineCount;
}
static_assert(RowsInOrder(), "the help rows must run from 1 to 24 without a gap");

}  // namespace

// The span refers to the constant table itself, which lives as long as the program, so a caller
// may keep it.
std::span<const HelpPiece> HelpScreenPieces() { return HelpPieces; }

void ShowHelp() {
  platform::ConsoleClearScreen();
  for (std::size_t i = 0; i < HelpPieces.size(); ++i) {
    const HelpPiece& piece = HelpPieces[i];
    platform::ConsoleSetAttribute(piece.attribute);
    platform::ConsoleWrite(piece.text);
    const bool rowEnds = i + 1 == HelpPieces.size() || HelpPieces[i + 1].line != piece.line;
    // Every row but the last (the key prompt) ends with a line end.
    if (rowEnds && piece.line != HelpLineCount) platform::ConsoleWrite("\n");
  }
  platform::ConsoleReadKey();
  // The last piece leaves the High attribute set, and nothing after the exit call would put it
  // back.
  platform::ConsoleSetAttribute(TextAttribute::Normal);
  platform::ExitProgram(0);
}

void WriteHelpText() {
  std::string row;
  int line = 1;
  for (const HelpPiece& piece : HelpPieces) {
    if (piece.line == HelpLineCount) break;  // the key prompt: nothing waits for a key here
    if (piece.line != line) {
      platform::ConsoleWriteLine(row);
      row.clear();
      line = piece.line;
    }
    row += piece.text;
  }
  platform::ConsoleWriteLine(row);
  platform::ExitProgram(0);
}

}  // namespace quilvex
