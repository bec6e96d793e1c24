// Helpers of the sort's end-to-end tests: deterministic record generators, the independent
// expectation (a plain in-memory stable sort by a key computed in the test) and a check that no run
// file of the run is left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quilvex::sorttest {

// The transcript of a successful run (one definition, in the test support).
using test::SuccessTranscript;

// A small deterministic generator (the same fixtures on every run).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state_ >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  std::string Text(uint32_t length, const std::string& alphabet) {
    std::string s;
    for (uint32_t i = 0; i < length; ++i) s += alphabet[Below(uint32_t(alphabet.size()))];
    return s;
  }

 private:
  uint64_t state_;
};

// One record as it must appear in the output, and the bytes its order is decided by.
struct Record {
  std::string bytes;
  std::string key;
};

// Stable sort by key, bytewise unsigned: equal keys keep their input order (file order first,
// then position in the file, when the records are listed in that order).
inline std::string SortedOutput(std::vector<Record> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.key < b.key; });
  std::string out;
  for (const Record& r : records) out += r.bytes;
  return out;
}

// The data bytes from 1-based position `position`, `length` of them, zero-padded.
inline std::string Slice(const std::string& data, size_t position, size_t length) {
  std::string s = position - 1 < data.size() ? data.substr(position - 1, length) : std::string();
  s.resize(length, '\0');
  return s;
}

// The default key: the first 100 data bytes, zero-padded.
inline std::string DefaultKey(const std::string& data) { return Slice(data, 1, 100); }

// Lines of data (without terminator) joined into records with `terminator`.
inline std::vector<Record> TerminatedRecords(
    const std::vector<std::string>& lines, const std::string& terminator,
    const std::function<std::string(const std::string&)>& key) {
  std::vector<Record> records;
  for (const std::string& line : lines) records.push_back({line + terminator, key(line)});
  return records;
}

inline std::string Concatenate(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes += r.bytes;
  return bytes;
}

// Lines whose first 100 bytes repeat often (stability shows) and whose rest tells them apart.
inline std::vector<std::string> LinesWithSharedPrefixes(Random& random, size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    std::string line = random.Text(random.Below(4), "abAB ");
    if (random.Below(8) == 0) line = std::string(100, 'q') + line;  // past the key
    line += "#" + std::to_string(i);
    lines.push_back(line);
  }
  return lines;
}

inline test::RunResult RunSortIn(const test::TempDir& dir, const std::vector<std::string>& args,
                                 test::RunOptions options = {}) {
  options.workingDirectory = dir.path();
  return test::RunQuilvex(args, options);
}

// The names of run files in the directory.
inline std::vector<std::string> RunFilesIn(const test::TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.List()) {
    if (name.rfind("$SortKey.", 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace quilvex::sorttest
