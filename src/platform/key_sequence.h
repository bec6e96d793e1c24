// Where one key ends in the bytes a terminal sends: a character (one to four bytes of UTF-8),
// an escape sequence (an arrow or function key: ESC [ ... final byte, ESC O x), or ESC and a
// key (Alt held down). So a key read takes a whole key and leaves nothing of it behind.
#pragma once

#include <cstddef>
#include <string_view>

namespace quilvex::platform {

// The length of the key the bytes begin with, or 0 when the bytes so far are the beginning of
// a longer key (an ESC alone, say) and more must be waited for.
[[nodiscard]] size_t KeyLength(std::string_view bytes);

}  // namespace quilvex::platform
