// Console lines: whole lines through the console, cut to the 255 characters of a text, and the
// progress texts of the sort at column 29 of the row above.
#include "shell/console_lines.h"

#include <string_view>

#include "platform/console.h"

namespace quilvex {

namespace {
constexpr size_t MaxTextLength = 255;
}  // namespace

void PrintLine(const std::string& text) {
  platform::ConsoleWriteLine(std::string_view(text).substr(0, MaxTextLength));
}

void ShowProgress(const std::string& text) {
  PrintLine(" ");
  platform::ConsoleMoveToColumnOfRowAbove(29);
  platform::ConsoleWrite(text);
}

}  // namespace quilvex
