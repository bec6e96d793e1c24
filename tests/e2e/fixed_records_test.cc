// Fixed-length records from outside: output batches across several batches, partial last
// records with and without the end-of-file byte, several inputs, the "FIXED" format measuring
// its first record, and the end-of-file byte of input file 1. Every expectation is a plain
// stable sort of the records in the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quilvex {
namespace {

using test::RunIn;
using test::RunOptions;
using test::RunQuilvex;
using test::SuccessTranscript;
using test::TempDir;

constexpr char Eof = '\x1a';

struct Segment {
  size_t position;  // 1-based
  size_t length;
  bool descending = false;
};

// The expected output of fixed-length records of `length` bytes from `files` (in input order):
// whole records plus a last partial record of at least two bytes; a partial record's key bytes
// past the end of its file are zero; in the output a partial record is completed with zeros,
// a closing 0x1A dropped first. The trailing 0x1A of the first file follows the records.
std::string ExpectedFixedOutput(const std::vector<std::string>& files, size_t length,
                                const std::vector<Segment>& key) {
  struct Item {
    std::string key;
    std::string bytes;
  };
  std::vector<Item> items;
  for (const std::string& file : files) {
    for (size_t start = 0; start + 2 <= file.size() || start + length <= file.size();
         start += length) {
      std::string raw = file.substr(start, length);
      Item item;
      for (const Segment& s : key) {
        std::string part = raw.size() >= s.position ? raw.substr(s.position - 1, s.length) : "";
        part.resize(s.length, '\0');
        if (s.descending) {
          for (char& c : part) c = static_cast<char>(255 - static_cast<unsigned char>(c));
        }
        item.key += part;
      }
      if (raw.size() < length && raw.back() == Eof) raw.pop_back();
      raw.resize(length, '\0');
      item.bytes = raw;
      items.push_back(item);
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return test::UnsignedLess(a.key, b.key); });
  std::string out;
  for (const Item& item : items) out += item.bytes;
  if (!files.empty() && !files[0].empty() && files[0].back() == Eof) out += Eof;
  return out;
}

// `count` records of `length` bytes: a key of letters from a small alphabet (so that equal keys
// are frequent and stability shows), a record number, a line feed as the last byte.
std::string MakeRecords(size_t count, size_t length, unsigned seed) {
  std::string bytes;
  uint32_t state = seed * 2654435761u + 7;
  for (size_t i = 0; i < count; ++i) {
    std::string record;
    for (int k = 0; k < 4; ++k) {
      state = state * 1103515245u + 12345u;
      record += "abcA"[(state >> 16) % 4];
    }
    record += "#" + std::to_string(seed) + ":" + std::to_string(i);
    record.resize(length - 1, '.');
    record += '\n';
    bytes += record;
  }
  return bytes;
}

TEST(FixedRecords, SeveralOutputBatchesKeepKeyOrderAndStability) {
  struct BatchCase {
    const char* name;
    size_t count;
    size_t length;
    std::string key;
    std::vector<Segment> segments;
  };
  const BatchCase cases[] = {
      // Batches of 655 and 345 records (65535 div 100).
      {"1000 records of 100 bytes", 1000, 100, "1(4)", {{1, 4}}},
      {"descending key", 1000, 100, "3(2)/D+1(1)", {{3, 2, true}, {1, 1}}},
      // The key record (15 bytes) is longer than the record (10 bytes): a batch holds
      // 65535 div 15 key records, and 10,000 records take three batches.
      {"key record longer than the record", 10000, 10, "1(8)", {{1, 8}}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = MakeRecords(c.count, c.length, 1);
    dir.Write("in.dat", input);
    const auto r = RunIn(dir, {"in.dat", "out.dat", std::to_string(c.length), c.key});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, SuccessTranscript);
    const std::string out = dir.Read("out.dat");
    EXPECT_EQ(out.size(), input.size());
    EXPECT_TRUE(out == ExpectedFixedOutput({input}, c.length, c.segments));
  }
}

TEST(FixedRecords, PartialLastRecordSortsIntoTheMiddleOfABatch) {
  // 3 bytes after the whole records: "Ab" and 0x1A (the 0x1A is dropped and the end-of-file
  // byte carried), or "Abc" (completed with zeros). "Ab" sorts between the "A..." and "a..."
  // records, in the middle of the first of two batches.
  struct PartialCase {
    const char* name;
    std::string tail;
    std::string expectedRecord;
    bool endsWithEof;
  };
  const PartialCase cases[] = {
      {"with 0x1A", std::string("Ab") + Eof, std::string("Ab") + std::string(98, '\0'), true},
      {"without 0x1A", "Abc", "Abc" + std::string(97, '\0'), false},
  };
  for (const PartialCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = MakeRecords(1000, 100, 2) + c.tail;
    dir.Write("in.dat", input);
    const auto r = RunIn(dir, {"in.dat", "out.dat", "100", "1(4)"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string out = dir.Read("out.dat");
    ASSERT_EQ(out.size(), 1001 * 100 + (c.endsWithEof ? 1u : 0u));
    EXPECT_TRUE(out == ExpectedFixedOutput({input}, 100, {{1, 4}}));
    // The completed record stands where its key puts it, well inside the output.
    const size_t at = out.find(c.expectedRecord);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at % 100, 0u);
    EXPECT_GT(at, 0u);
    EXPECT_LT(at, 1000u * 100u);
    EXPECT_EQ(out.back() == Eof, c.endsWithEof);
  }
}

TEST(FixedRecords, SeveralInputsInFileOrderAndOnlyTheFirstFilesEndOfFileByte) {
  struct InputsCase {
    const char* name;
    std::vector<std::string> files;
  };
  const std::string a = MakeRecords(300, 50, 3);
  const std::string b = MakeRecords(700, 50, 4);
  const std::string c = MakeRecords(900, 50, 5);
  const InputsCase cases[] = {
      {"plain files", {a, b, c}},
      {"0x1A after the first file's records", {a + Eof, b, c}},
      {"0x1A only after the other files' records", {a, b + Eof, c + Eof}},
  };
  for (const InputsCase& ic : cases) {
    SCOPED_TRACE(ic.name);
    TempDir dir;
    dir.Write("a.dat", ic.files[0]);
    dir.Write("b.dat", ic.files[1]);
    dir.Write("c.dat", ic.files[2]);
    const auto r = RunIn(dir, {"a.dat+b.dat+c.dat", "out.dat", "50", "1(2)"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read("out.dat") == ExpectedFixedOutput(ic.files, 50, {{1, 2}}));
  }
}

TEST(FixedRecords, FixedFormatMeasuresTheFirstRecordOfCrLfLines) {
  // Lines of 78 characters and CR LF: records of 80 bytes; the CR LF of the last sorted record
  // is followed by the 0x1A of input file 1.
  std::string first, second;
  for (int i = 0; i < 900; ++i) {
    std::string line = std::to_string((i * 7919) % 1000);
    line.resize(78, i % 2 ? '-' : '+');
    (i < 500 ? first : second) += line + "\r\n";
  }
  const std::vector<std::string> files = {first + Eof, second};
  TempDir dir;
  dir.Write("one.txt", files[0]);
  dir.Write("two.txt", files[1]);
  const auto r = RunIn(dir, {"one.txt+two.txt", "out.txt", "fixed", "1(3)/D"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, SuccessTranscript);
  const std::string out = dir.Read("out.txt");
  EXPECT_TRUE(out == ExpectedFixedOutput(files, 80, {{1, 3, true}}));
  ASSERT_EQ(out.size(), 900u * 80u + 1u);
  EXPECT_EQ(out.substr(out.size() - 3), std::string("\r\n") + Eof);
}

}  // namespace
}  // namespace quilvex
