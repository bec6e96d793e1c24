// The help screen: 24 rows of pieces, each piece with its text attribute; and the same rows as
// plain text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/console.h"

namespace quilvex {

// One piece of a help row. `length` is the piece's length as the screen's layout gives it;
// the table is checked against it when it is compiled.
struct HelpPiece {
  int line;  // 1..24
  platform::TextAttribute attribute;
  std::string_view text;
  std::size_t length;
};

inline constexpr int HelpLineCount = 24;

// The pieces of the help screen in the order they are written.
[[nodiscard]] std::span<const HelpPiece> HelpScreenPieces();

// Clears the screen, writes the 24 help rows, waits for one key and ends with exit code 0.
[[noreturn]] void ShowHelp();

// Writes the help rows but the key prompt as plain lines, without screen control or attributes,
// and ends with exit code 0 at once: the help of --help and -h, which a pipe can take.
[[noreturn]] void WriteHelpText();

}  // namespace quilvex
