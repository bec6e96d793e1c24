// Where a key ends in terminal input: whole characters and escape sequences are one key, and a
// beginning that could still grow asks for more.
#include "platform/key_sequence.h"

#include <gtest/gtest.h>

#include <string>

namespace quilvex::platform {
namespace {

TEST(KeySequence, LengthOfTheFirstKey) {
  struct Case {
    std::string bytes;
    size_t length;  // 0: wait for more
  };
  const Case cases[] = {
      {"", 0},
      {"x", 1},
      {"xy", 1},    // a second key stays unread
      {"\x03", 1},  // Ctrl-C is a key of its own
      {"\x1b", 0},  // ESC alone: an escape sequence may follow
      {"\x1b[", 0},
      {"\x1b[A", 3},  // arrow up
      {"\x1b[Ax", 3},
      {"\x1b[1;5A", 6},  // Ctrl and an arrow
      {"\x1b[15~", 5},   // F5
      {"\x1b[15", 0},
      {"\x1b[[A", 4},  // F1 on the Linux console
      {"\x1b[[", 0},
      {"\x1bOP", 3},  // F1
      {"\x1bO", 0},
      {"\x1bx", 2},       // Alt-x
      {"\x1b\x1b[A", 4},  // Alt and an arrow
      {"\x1b[1\x03", 3},  // a byte that cannot belong to the sequence ends it
      {"\xc3\xa9", 2},    // a character of two bytes
      {"\xc3", 0},
      {"\xe2\x82\xac", 3},      // of three
      {"\xf0\x9f\x98\x80", 4},  // of four
      {"\xc3x", 1},             // a lead byte not continued is a key by itself
      {"\x80", 1},              // a stray continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyLength(c.bytes), c.length) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace quilvex::platform
