// The one letter fold of the system: the letters a to z become A to Z, every other byte stays.
// File names, format and key texts, settings lines and case-insensitive key bytes all use it.
#pragma once

#include <cstdint>

namespace quilvex::platform {

[[nodiscard]] constexpr char FoldAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] constexpr uint8_t FoldAsciiLetter(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

static_assert(FoldAsciiLetter('a') == 'A' && FoldAsciiLetter('z') == 'Z');
static_assert(FoldAsciiLetter('@') == '@' && FoldAsciiLetter(uint8_t{0xE4}) == 0xE4);

}  // namespace quilvex::platform
