// Console lines: whole lines through the console, cut to the 255 characters of a text, and the
// progress texts of the sort in place on the row above.
#include "shell/console_lines.h"

#include <string_view>

#include "platform/console.h"
#include "shell/text.h"

namespace quilvex {

void PrintLine(const std::string& text) { platform::ConsoleWriteLine(CutText(text)); }

void PrintText(const std::string& text) { platform::ConsoleWrite(CutText(text)); }

void PrintInRowAbove(int column, const std::string& text, LineEnd end) {
  platform::ConsoleMoveToColumnOfRowAbove(column);
  if (end == LineEnd::After) {
    PrintLine(text);
  } else {
    PrintText(text);
  }
}

namespace {
// Room for every progress text; a longer one is kept cut (none is).
constexpr size_t ShownProgressRoom = 32;
char shownProgress[ShownProgressRoom] = {};
size_t shownProgressLength = 0;
}  // namespace

void ShowProgress(const std::string& text) {
  PrintLine(" ");
  PrintInRowAbove(ProgressColumn, text);
  shownProgressLength = text.copy(shownProgress, ShownProgressRoom);
}

std::string_view ShownProgress() { return std::string_view(shownProgress, shownProgressLength); }

}  // namespace quilvex
