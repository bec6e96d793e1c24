// Benchmark data generator: writes a deterministic CR LF text file at least the requested
// number of MiB long, of one of two kinds: lines of 20 to 180 random printable characters
// (ASCII 32..126), or short log-like lines ("ACCOUNTS;2020-12;north-east;01884;OPEN") whose
// fields come from small vocabularies, so that most lines share a long prefix and many are
// equal. The same size, seed and kind always give the same bytes. Prints the line count on
// stdout.
//
// Usage: gen_lines SIZE_MIB OUTPUT [SEED [random|log]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gen_common.h"

namespace {

using bench::Below;
using bench::Rng;

constexpr uint32_t MinLine = 20;
constexpr uint32_t MaxLine = 180;

// The log-like line's vocabularies. Half the lines are of the first category, so the first
// eight bytes of most keys are the same.
constexpr const char* Categories[] = {"ACCOUNTS",   "ACCOUNTS", "ACCOUNTS",  "ACCOUNTS",
                                      "ACCOUNTING", "BILLING",  "INVENTORY", "ORDERS"};
constexpr const char* Regions[] = {"north", "north-east", "east", "south-east",
                                   "south", "south-west", "west", "north-west"};
constexpr const char* States[] = {"OPEN", "CLOSED", "PENDING", "HELD"};
constexpr uint32_t FirstYear = 2019;
constexpr uint32_t Years = 4;
constexpr uint32_t Accounts = 2000;  // account numbers 00000..01999

// Writes one random printable line of MinLine..MaxLine bytes at p; returns its length.
uint32_t RandomLine(Rng& rng, char* p) {
  uint64_t r = rng.Next();
  const uint32_t length = MinLine + Below(static_cast<uint32_t>(r), MaxLine - MinLine + 1);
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
  return length;
}

// Writes one log-like line at p (well below MaxLine bytes); returns its length.
uint32_t LogLine(Rng& rng, char* p) {
  const uint64_t r = rng.Next();
  const uint64_t s = rng.Next();
  const uint32_t year = FirstYear + Below(static_cast<uint32_t>(r), Years);
  const uint32_t month = 1 + Below(static_cast<uint32_t>(r >> 32), 12);
  const int n = std::snprintf(
      p, MaxLine, "%s;%04u-%02u;%s;%05u;%s", Categories[s & 7], year, month, Regions[(s >> 3) & 7],
      Below(static_cast<uint32_t>(s >> 32), Accounts), States[(s >> 6) & 3]);
  return static_cast<uint32_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s SIZE_MIB OUTPUT [SEED [random|log]]\n", argv[0]);
    return 2;
  }
  const std::string kind = argc == 5 ? argv[4] : "random";
  if (kind != "random" && kind != "log") {
    std::fprintf(stderr, "kind must be random or log\n");
    return 2;
  }
  bench::SizeAndSeed args;
  if (!bench::ReadSizeAndSeed(argc, argv, args)) return 2;
  Rng rng{args.seed};
  return bench::WriteLines(argv[2], args.target, MaxLine, [&](char* p) -> long {
    return kind == "log" ? LogLine(rng, p) : RandomLine(rng, p);
  });
}
