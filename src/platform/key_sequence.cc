// Key lengths in terminal input.
#include "platform/key_sequence.h"

namespace quilvex::platform {

namespace {

constexpr unsigned char Escape = 0x1B;

unsigned char At(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

// A character: its UTF-8 lead byte gives its length; a byte that does not continue it ends it.
size_t CharacterLength(std::string_view bytes) {
  const unsigned char lead = At(bytes, 0);
  const size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  for (size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    if ((At(bytes, i) & 0xC0) != 0x80) return i;
  }
  return length;
}

// ESC [ then parameter and intermediate bytes (0x20..0x3F) up to a final byte (0x40..0x7E).
// The Linux console's function keys are ESC [ [ and a letter.
size_t ControlSequenceLength(std::string_view bytes) {
  if (bytes.size() > 2 && bytes[2] == '[') return bytes.size() >= 4 ? 4 : 0;
  for (size_t i = 2; i < bytes.size(); ++i) {
    const unsigned char c = At(bytes, i);
    if (c >= 0x40 && c <= 0x7E) return i + 1;
    if (c < 0x20 || c > 0x3F) return i;  // not part of a sequence: it ends before this byte
  }
  return 0;
}

}  // namespace

size_t KeyLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  if (At(bytes, 0) != Escape) return CharacterLength(bytes);
  if (bytes.size() < 2) return 0;
  if (bytes[1] == '[') return ControlSequenceLength(bytes);
  if (bytes[1] == 'O') return bytes.size() >= 3 ? 3 : 0;
  // ESC and a key: Alt held down (also with an arrow key, ESC ESC [ A).
  const size_t rest = KeyLength(bytes.substr(1));
  return rest == 0 ? 0 : rest + 1;
}

}  // namespace quilvex::platform
