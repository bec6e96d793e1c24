// The order of two key records, as the in-memory sort, the merge and the tests compare them:
// their compared bytes as unsigned bytes, the first one most significant. The first eight
// compared bytes are held as one big-endian word, and two words that differ decide alone;
// equal words send the comparison to the rest of the compared bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace quilvex {

// Eight bytes at `p`, the first one most significant.
[[nodiscard]] inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return __builtin_bswap64(x);
}

// The first eight of the `n` compared bytes at `p` as one big-endian word, the word the sort
// and the merge compare first. Fewer than eight bytes (a key record of the trailer alone) fill
// the word's high end and leave its low end zero; no byte past p + n is read.
[[nodiscard]] inline uint64_t KeyWord(const uint8_t* p, uint32_t n) {
  if (n >= 8) return LoadBigEndian(p);
  uint64_t x = 0;
  for (uint32_t i = 0; i < n; ++i) x |= uint64_t{p[i]} << (56 - 8 * i);
  return x;
}

// One side of a comparison: the word of its compared bytes and where those bytes begin. The
// word is KeyWord of the bytes, or another number whose order between the two sides is the
// order of their first eight (of fewer, all) compared bytes.
struct KeyOrderSide {
  uint64_t word;
  const uint8_t* bytes;
};

// The bytes past the first sixteen, out of line: reached only when those are equal.
[[gnu::noinline]] inline int CompareBytesPastSixteen(const uint8_t* a, const uint8_t* b,
                                                     uint32_t n) {
  return n > 16 ? std::memcmp(a + 16, b + 16, n - 16) : 0;
}

// Negative, zero or positive as a's `n` compared bytes sort before, equal to or after b's:
// the sign memcmp gives them. Equal words go on with the next eight bytes as a word, here:
// keys with long shared prefixes (a field from a small vocabulary first) tie on the first
// word at most steps, and the second one mostly decides without a call.
[[nodiscard]] inline int CompareKeyOrder(KeyOrderSide a, KeyOrderSide b, uint32_t n) {
  if (a.word != b.word) return a.word < b.word ? -1 : 1;
  if (n < 16) return n > 8 ? std::memcmp(a.bytes + 8, b.bytes + 8, n - 8) : 0;
  const uint64_t x = LoadBigEndian(a.bytes + 8);
  const uint64_t y = LoadBigEndian(b.bytes + 8);
  if (x != y) return x < y ? -1 : 1;
  return CompareBytesPastSixteen(a.bytes, b.bytes, n);
}

// The same for two key records' compared bytes alone.
[[nodiscard]] inline int CompareKeyOrder(const uint8_t* a, const uint8_t* b, uint32_t n) {
  return CompareKeyOrder(KeyOrderSide{KeyWord(a, n), a}, KeyOrderSide{KeyWord(b, n), b}, n);
}

}  // namespace quilvex
