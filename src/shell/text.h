// Texts: the system's character strings of at most 255 characters. A longer value is cut to
// the limit without a message; file names are the exception and are kept whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace quilvex {

inline constexpr size_t MaxTextLength = 255;

// The text cut to MaxTextLength characters.
[[nodiscard]] constexpr std::string_view CutText(std::string_view text) {
  return text.substr(0, MaxTextLength);
}

}  // namespace quilvex
