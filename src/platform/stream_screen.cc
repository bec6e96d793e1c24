// The pending two-row window of the stream console.
#include "platform/stream_screen.h"

#include <algorithm>
#include <utility>

namespace quilvex::platform {

void StreamScreen::Put(char c) {
  std::string& row = rows_[cursorRow_];
  if (row.size() < cursorColumn_) row.resize(cursorColumn_, ' ');
  if (cursorColumn_ < row.size()) {
    row[cursorColumn_] = c;
  } else {
    row.push_back(c);
  }
  ++cursorColumn_;
}

void StreamScreen::Write(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      LineEnd();
    } else if (c == '\r') {
      cursorColumn_ = 0;
    } else {
      Put(c);
    }
  }
}

void StreamScreen::LineEnd() {
  cursorColumn_ = 0;
  if (cursorRow_ == 0) {
    cursorRow_ = 1;
    return;
  }
  // The cursor goes two rows below the top pending row: that row is final.
  output_ += rows_[0];
  output_ += '\n';
  rows_[0] = std::move(rows_[1]);
  rows_[1].clear();
}

void StreamScreen::MoveToColumnOfRowAbove(int column) {
  if (cursorRow_ == 1) cursorRow_ = 0;
  cursorColumn_ = column > 1 ? static_cast<size_t>(column - 1) : 0;
}

void StreamScreen::Finish() {
  int last = cursorRow_ - 1;  // rows above the cursor were ended or left: they are kept
  for (int r = 0; r < 2; ++r) {
    if (!rows_[r].empty()) last = std::max(last, r);
  }
  for (int r = 0; r <= last; ++r) {
    output_ += rows_[r];
    output_ += '\n';
  }
  rows_[0].clear();
  rows_[1].clear();
  cursorRow_ = 0;
  cursorColumn_ = 0;
}

std::string StreamScreen::TakeOutput() { return std::exchange(output_, std::string()); }

}  // namespace quilvex::platform
