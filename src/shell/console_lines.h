// Console lines: PrintLine, the one way the system writes a line, and the sort's progress
// texts written in place on their pass's heading row.
#pragma once

#include <string>
#include <string_view>

namespace quilvex {

// The column of a pass's heading row where its progress texts stand ("Pass 1: Input and
// Sorting:  " and "Pass 2: Output sorted data: " are 28 characters long).
inline constexpr int ProgressColumn = 29;
// "First pass complete." starts one column earlier, over the blank before the progress texts.
inline constexpr int FirstPassCompleteColumn = 28;

enum class LineEnd { None, After };

// Writes a text of at most 255 characters and a line end to the console.
void PrintLine(const std::string& text);

// Writes a text of at most 255 characters at the cursor, without a line end.
void PrintText(const std::string& text);

// A text in place at a column of the row above the cursor (its pass's heading row).
void PrintInRowAbove(int column, const std::string& text, LineEnd end = LineEnd::None);

// A progress text of the sort (17 characters) in place at the progress column of its pass's
// heading row: a one-blank line, then the cursor to that column of the row above, then the text.
void ShowProgress(const std::string& text);

// The progress text shown last (empty before the first).
std::string_view ShownProgress();

}  // namespace quilvex
