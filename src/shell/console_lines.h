// Console lines: PrintLine, the one way the system writes a line, and the sort's progress
// texts written in place on their pass's heading row.
#pragma once

#include <string>

namespace quilvex {

// Writes a text of at most 255 characters and a line end to the console.
void PrintLine(const std::string& text);

// A progress text of the sort (17 characters) in place at column 29 of its pass's heading row:
// a one-blank line, then the cursor to column 29 of the row above, then the text.
void ShowProgress(const std::string& text);

}  // namespace quilvex
