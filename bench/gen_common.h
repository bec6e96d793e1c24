// What the benchmark's data generators share: the random numbers, fully specified so that the
// data never depends on the library, and the writing of whole CR LF lines in large blocks up to
// a target size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// splitmix64: small, fast and fully specified.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Maps the low 32 bits of `bits` onto 0..n-1 by multiplication (no division, bias below 2^-25).
inline uint32_t Below(uint64_t bits, uint32_t n) {
  return static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(bits)) * n) >> 32);
}

// The size (in MiB, argv[1]) and the seed (argv[3], when given) of a generator's command
// line, the size as a byte target; false, with a message, when the size is not 1..65536.
struct SizeAndSeed {
  uint64_t target = 0;
  uint64_t seed = 20240101;
};
inline bool ReadSizeAndSeed(int argc, char** argv, SizeAndSeed& out) {
  const uint64_t mib = std::strtoull(argv[1], nullptr, 10);
  if (mib == 0 || mib > 65536) {
    std::fprintf(stderr, "size must be 1..65536 MiB\n");
    return false;
  }
  out.target = mib << 20;
  if (argc >= 4) out.seed = std::strtoull(argv[3], nullptr, 10);
  return true;
}

// Writes whole lines to `path` until at least `target` bytes are written: `line(p)` writes one
// line's text at p (at most maxLine bytes) and returns its length, or a negative number to stop
// with a failure; the CR LF is added here. Prints the line count on stdout; returns the exit
// code.
template <typename Line>
int WriteLines(const char* path, uint64_t target, size_t maxLine, Line line) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return 1;
  }
  constexpr size_t BlockSize = 4u << 20;
  std::vector<char> block(BlockSize + maxLine + 2);
  size_t fill = 0;
  uint64_t written = 0;
  uint64_t lines = 0;
  // Whole lines only: the last line is the one that reaches the target size.
  while (written + fill < target) {
    char* p = block.data() + fill;
    const long length = line(p);
    if (length < 0) {
      std::fclose(out);
      return 1;
    }
    p[length] = '\r';
    p[length + 1] = '\n';
    fill += static_cast<size_t>(length) + 2;
    ++lines;
    if (fill >= BlockSize) {
      if (std::fwrite(block.data(), 1, fill, out) != fill) {
        std::perror(path);
        return 1;
      }
      written += fill;
      fill = 0;
    }
  }
  if (fill > 0 && std::fwrite(block.data(), 1, fill, out) != fill) {
    std::perror(path);
    return 1;
  }
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(lines));
  return 0;
}

}  // namespace bench
