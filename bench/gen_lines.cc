// Benchmark data generator: writes a deterministic CR LF text file of lines of 20 to 180
// random printable characters (ASCII 32..126), at least the requested number of MiB long.
// The same size and seed always give the same bytes. Prints the line count on stdout.
//
// Usage: gen_lines SIZE_MIB OUTPUT [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and fully specified, so the data never depends on the library.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Maps 32 random bits onto 0..n-1 by multiplication (no division, bias below 2^-25).
inline uint32_t Below(uint32_t bits, uint32_t n) {
  return static_cast<uint32_t>((static_cast<uint64_t>(bits) * n) >> 32);
}

constexpr uint32_t MinLine = 20;
constexpr uint32_t MaxLine = 180;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s SIZE_MIB OUTPUT [SEED]\n", argv[0]);
    return 2;
  }
  const uint64_t mib = std::strtoull(argv[1], nullptr, 10);
  const uint64_t target = mib << 20;
  const uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 20240101;
  if (mib == 0 || mib > 65536) {
    std::fprintf(stderr, "size must be 1..65536 MiB\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }

  Rng rng{seed};
  constexpr size_t BlockSize = 4u << 20;
  std::vector<char> block(BlockSize + MaxLine + 2);
  size_t fill = 0;
  uint64_t written = 0;
  uint64_t lines = 0;
  // Whole lines only: the last line is the one that reaches the target size.
  while (written + fill < target) {
    uint64_t r = rng.Next();
    const uint32_t length = MinLine + Below(static_cast<uint32_t>(r), MaxLine - MinLine + 1);
    char* p = block.data() + fill;
    uint32_t i = 0;
    for (; i + 2 <= length; i += 2) {
      r = rng.Next();
      p[i] = static_cast<char>(32 + Below(static_cast<uint32_t>(r), 95));
      p[i + 1] = static_cast<char>(32 + Below(static_cast<uint32_t>(r >> 32), 95));
    }
    if (i < length) {
      r = rng.Next();
      p[i] = static_cast<char>(32 + Below(static_cast<uint32_t>(r), 95));
    }
    p[length] = '\r';
    p[length + 1] = '\n';
    fill += length + 2;
    ++lines;
    if (fill >= BlockSize) {
      if (std::fwrite(block.data(), 1, fill, out) != fill) {
        std::perror(argv[2]);
        return 1;
      }
      written += fill;
      fill = 0;
    }
  }
  if (fill > 0 && std::fwrite(block.data(), 1, fill, out) != fill) {
    std::perror(argv[2]);
    return 1;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(lines));
  return 0;
}
