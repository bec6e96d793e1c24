// The console's window when standard output is a pipe or a file: the row under the cursor and
// the row above it stay pending and are changed as a screen would change them; a row goes out
// (with "\n", trailing blanks kept) once the cursor is two rows below it. The result is the
// rows a screen that never scrolls would show at the end: progress texts written over in place
// leave only their last state.
#pragma once

#include <string>
#include <string_view>

namespace quilvex::platform {

class StreamScreen {
 public:
  // Writes the text at the cursor, over what the row holds there; a "\n" in it is a line end.
  void Write(std::string_view text);
  // Moves the cursor to column 1 of the next row.
  void LineEnd();
  // Moves the cursor to column `column` (1-based) of the row above. On the top pending row (the
  // row above is already out) the cursor stays on its row, as on the top row of a screen.
  void MoveToColumnOfRowAbove(int column);
  // Puts out every pending row down to the last that holds text or lies above the cursor; the
  // empty row under the cursor is not put out. The window starts afresh afterwards.
  void Finish();
  // The bytes put out so far, handed over once.
  [[nodiscard]] std::string TakeOutput();
  [[nodiscard]] bool HasOutput() const { return !output_.empty(); }

 private:
  void Put(char c);

  std::string rows_[2];      // rows_[0] is the top pending row
  int cursorRow_ = 0;        // 0 or 1: index into rows_
  size_t cursorColumn_ = 0;  // 0-based
  std::string output_;
};

}  // namespace quilvex::platform
