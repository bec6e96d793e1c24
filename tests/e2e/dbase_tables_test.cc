// dBASE tables from outside: tables made by an independent producer (python3-dbf, through
// tests/fixtures/dbase/make_tables.py) are sorted and read back by an independent reader
// (python3-dbfread, read_back.py). The sorted table keeps its header byte for byte, holds the
// same records in stable key order and ends with 0x1A when the input did. Damaged headers and
// keys the header cannot serve are refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using test::AbortTranscript;
using test::RunIn;
using test::RunOptions;
using test::RunQuilvex;
using test::SuccessTranscript;
using test::TempDir;

const std::string Python = "/usr/bin/python3";
const std::string Fixtures = std::string(QUILVEX_SOURCE_DIR) + "/tests/fixtures/dbase/";

// Runs a shell command, returning its standard output and exit status.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  const int raw = ::pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

bool ProducerAvailable() {
  int status = 0;
  Shell(Python + " -c 'import dbf, dbfread'", status);
  return status == 0;
}

uint16_t Word(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

void PutWord(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

struct Slice {
  size_t position;  // 1-based within the record
  size_t length;
  bool descending = false;
  bool fold = false;
};

// The records of a table in stable order of the key bytes (folded slices upper-cased,
// descending slices complemented), then 0x1A when the table ended with it.
std::string ExpectedRecords(const std::string& table, const std::vector<Slice>& key) {
  const size_t header = Word(table, 8);
  const size_t length = Word(table, 10);
  struct Item {
    std::string key;
    std::string bytes;
  };
  std::vector<Item> items;
  for (size_t at = header; at + length <= table.size(); at += length) {
    Item item{"", table.substr(at, length)};
    for (const Slice& s : key) {
      std::string part = item.bytes.substr(s.position - 1, s.length);
      for (char& c : part) {
        if (s.fold && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (s.descending) c = static_cast<char>(255 - static_cast<unsigned char>(c));
      }
      item.key += part;
    }
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return test::UnsignedLess(a.key, b.key); });
  std::string out;
  for (const Item& item : items) out += item.bytes;
  if ((table.size() - header) % length == 1 && table.back() == '\x1a') out += '\x1a';
  return out;
}

class DbaseTables : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILVEX_NEED_OUTSIDE_TOOL(ProducerAvailable(), "Python's dbf or dbfread module",
                              "python3-dbf python3-dbfread");
    int status = 0;
    const std::string out = Shell(Python + " " + Fixtures + "make_tables.py " + dir.path(), status);
    ASSERT_EQ(status, 0) << out;
  }

  std::string ReadBack(const std::string& input, const std::string& output,
                       const std::string& order) {
    int status = 0;
    return Shell(Python + " " + Fixtures + "read_back.py " + (dir / input) + " " + (dir / output) +
                     " " + order,
                 status);
  }

  TempDir dir;
};

// people.dbf: deletion flag, NAME C(12) at 2, BIRTH D at 14, ACTIVE L at 22, AMOUNT N(9,2) at
// 23; 5000 records of 31 bytes take three output batches.
TEST_F(DbaseTables, SortedTableKeepsItsHeaderAndHoldsTheRecordsInKeyOrder) {
  struct SortCase {
    std::string key;
    std::vector<Slice> slices;
    std::string order;  // for the read-back
  };
  const SortCase cases[] = {
      {"1", {{2, 12}}, "name"},
      {"4/D+1", {{23, 9, true}, {2, 12}}, "amount-desc,name"},
      {"3+2", {{22, 1, false, true}, {14, 8}}, "active,birth"},
      {"1(0)", {{2, 12}}, "name"},  // the length given is replaced by the field's width
  };
  const std::string input = dir.Read("people.dbf");
  const size_t header = Word(input, 8);
  ASSERT_EQ(header, 32u + 4u * 32u + 1u);
  ASSERT_EQ(input.back(), '\x1a');
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.key);
    const auto r = RunIn(dir, {"people.dbf", "sorted.dbf", "dbase", c.key});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, SuccessTranscript);
    const std::string out = dir.Read("sorted.dbf");
    ASSERT_EQ(out.size(), input.size());
    EXPECT_TRUE(out.compare(0, header, input, 0, header) == 0) << "header changed";
    EXPECT_TRUE(out.substr(header) == ExpectedRecords(input, c.slices));
    EXPECT_EQ(ReadBack("people.dbf", "sorted.dbf", c.order), "ok 5000\n");
  }
}

TEST_F(DbaseTables, EndOfFileByteOnlyWhenTheTableHasOne) {
  std::string table = dir.Read("small.dbf");
  ASSERT_EQ(table.back(), '\x1a');
  table.pop_back();
  dir.Write("bare.dbf", table);
  const auto r = RunIn(dir, {"bare.dbf", "sorted.dbf", "dbase", "1/D"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string out = dir.Read("sorted.dbf");
  ASSERT_EQ(out.size(), table.size());
  const size_t header = Word(table, 8);
  EXPECT_TRUE(out.substr(0, header) == table.substr(0, header));
  EXPECT_TRUE(out.substr(header) == ExpectedRecords(table, {{2, 4, true}}));
}

TEST_F(DbaseTables, MemoTableOfVersion0x83IsSortedByItsMemoBlockNumbers) {
  const std::string input = dir.Read("memo.dbf");
  ASSERT_EQ(static_cast<unsigned char>(input[0]), 0x83);
  for (const std::string key : {"1", "2/D"}) {
    SCOPED_TRACE(key);
    const auto r = RunIn(dir, {"memo.dbf", "sorted.dbf", "dbase", key});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const size_t header = Word(input, 8);
    const std::vector<Slice> slices =
        key == "1" ? std::vector<Slice>{{2, 8}} : std::vector<Slice>{{10, 10, true}};
    const std::string out = dir.Read("sorted.dbf");
    EXPECT_TRUE(out.substr(0, header) == input.substr(0, header));
    EXPECT_TRUE(out.substr(header) == ExpectedRecords(input, slices));
  }
}

// A sorted memo table once came out without its memo file, so readers of it failed: the memo
// file now goes beside the destination under the destination's base name.
TEST_F(DbaseTables, MemoFileGoesWithATableSortedToAnotherName) {
  const std::string memo = dir.Read("memo.dbt");
  ASSERT_FALSE(memo.empty());
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  struct MemoCase {
    const char* what;
    std::string source;
    std::string destination;
    std::string oldFile;   // written before the run, "" for none
    std::string memoFile;  // the destination's memo file as found afterwards
  };
  const MemoCase cases[] = {
      {"new destination", "memo.dbf", "sorted.dbf", "", "sorted.dbt"},
      {"input named in another case", "MEMO.DBF", "new.dbf", "", "new.dbt"},
      {"existing destination and stale memo file in another case", "memo.dbf", "OLD.DBF", "old.dbt",
       "old.dbt"},
      {"destination in another directory", "memo.dbf", "out/Sorted.dbf", "", "out/Sorted.dbt"},
      {"destination without an extension", "memo.dbf", "plain", "", "plain.dbt"},
  };
  for (const MemoCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.oldFile.empty()) {
      dir.Write(c.oldFile, "stale memo blocks");
      dir.Write(c.destination, dir.Read("memo.dbf"));
    }
    const auto r = RunIn(dir, {c.source, c.destination, "dbase", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read(c.memoFile) == memo);
    EXPECT_EQ(ReadBack("memo.dbf", c.destination, "name"), "ok 20\n");
    EXPECT_TRUE(dir.Read("memo.dbt") == memo);
  }
  // One memo file per table, none left beside the copies.
  std::vector<std::string> expected = {
      "OLD.DBF",    "memo.dbf", "memo.dbt",  "new.dbf",   "new.dbt",    "old.dbt",    "out",
      "people.dbf", "plain",    "plain.dbt", "small.dbf", "sorted.dbf", "sorted.dbt", "wide.dbf"};
  std::vector<std::string> names = dir.List();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(DbaseTables, MemoFileIsNeverCopiedOverAnInputNorWhenTheSortFails) {
  const std::string memo = dir.Read("memo.dbt");
  struct stat before {};
  ASSERT_EQ(stat((dir / "memo.dbt").c_str(), &before), 0);

  // Sorted in place: the table's own memo file stays, nothing is copied.
  auto r = RunIn(dir, {"memo.dbf", "memo.dbf", "dbase", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBack("memo.dbf", "memo.dbf", "name"), "ok 20\n");

  // The destination's memo name is the input's memo file (a hard link): left as it is.
  ASSERT_EQ(link((dir / "memo.dbt").c_str(), (dir / "linked.dbt").c_str()), 0);
  r = RunIn(dir, {"memo.dbf", "linked.dbf", "dbase", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBack("memo.dbf", "linked.dbf", "name"), "ok 20\n");

  // The destination's memo name holds the input table (a hard link): refused before the sort,
  // the input intact.
  const std::string table = dir.Read("memo.dbf");
  ASSERT_EQ(link((dir / "memo.dbf").c_str(), (dir / "table.dbt").c_str()), 0);
  r = RunIn(dir, {"memo.dbf", "table.dbf", "dbase", "1"});
  EXPECT_EQ(r.exitCode, 30);
  EXPECT_EQ(r.output, AbortTranscript("Invalid output file table.dbf"));
  EXPECT_TRUE(dir.Read("memo.dbf") == table);
  ASSERT_EQ(unlink((dir / "table.dbt").c_str()), 0);

  // A failed sort copies nothing.
  r = RunIn(dir, {"memo.dbf", "failed.dbf", "dbase", "9"});
  EXPECT_EQ(r.exitCode, 51);
  EXPECT_FALSE(dir.Exists("failed.dbt"));

  struct stat after {};
  ASSERT_EQ(stat((dir / "memo.dbt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_TRUE(dir.Read("memo.dbt") == memo);
  for (const std::string& name : dir.List()) EXPECT_FALSE(name.starts_with(".Quilvex-")) << name;
}

#ifdef QUILVEX_FAULTINJECT_PATH
// Every open of a run over an existing destination and its memo file fails once in turn: the
// run either completes with both files new, or leaves both as they were and no copy behind.
TEST_F(DbaseTables, FailedOpensLeaveTheDestinationAndItsMemoFileAsTheyWere) {
  const std::string table = dir.Read("memo.dbf");
  const std::string memo = dir.Read("memo.dbt");
  auto prepare = [&](const TempDir& run) {
    run.Write("memo.dbf", table);
    run.Write("memo.dbt", memo);
    run.Write("old.dbf", "old table");
    run.Write("old.dbt", "old memo");
  };
  TempDir reference;
  prepare(reference);
  RunOptions options;
  options.workingDirectory = reference.path();
  TempDir scratch;  // the call counts are no file of the run's directory
  const std::string counts = scratch / "counts";
  options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                         {"QUILVEX_FAULT_COUNT_FILE", counts}};
  auto r = RunQuilvex({"memo.dbf", "old.dbf", "dbase", "1"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const unsigned long opens = test::reliability::ReadCallCounts(counts)["open"];
  ASSERT_GT(opens, 2u);
  const std::string sorted = reference.Read("old.dbf");
  ASSERT_TRUE(reference.Read("old.dbt") == memo);
  for (unsigned long call = 1; call <= opens; ++call) {
    SCOPED_TRACE("open " + std::to_string(call));
    TempDir run;
    prepare(run);
    options.workingDirectory = run.path();
    options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                           {"QUILVEX_FAULT", "open:" + std::to_string(call) + ":EACCES"}};
    r = RunQuilvex({"memo.dbf", "old.dbf", "dbase", "1"}, options);
    EXPECT_EQ(r.signal, 0);
    if (r.exitCode == 0) {
      EXPECT_TRUE(run.Read("old.dbf") == sorted);
      EXPECT_TRUE(run.Read("old.dbt") == memo);
    } else {
      EXPECT_TRUE(r.exitCode == 5 || r.exitCode == 20 || r.exitCode == 30) << r.output;
      EXPECT_EQ(run.Read("old.dbf"), "old table");
      EXPECT_EQ(run.Read("old.dbt"), "old memo");
    }
    EXPECT_TRUE(run.Read("memo.dbf") == table);
    EXPECT_TRUE(run.Read("memo.dbt") == memo);
    for (const std::string& name : run.List()) EXPECT_FALSE(name.starts_with(".Quilvex-")) << name;
  }
}
#endif

TEST_F(DbaseTables, DamagedHeadersAndUnservableKeysAreRefusedBeforeAnyOutput) {
  const std::string small = dir.Read("small.dbf");  // CODE C(4), WHEN D, FLAG L, COUNT N(5,0)
  const size_t flagType = 32 + 2 * 32 + 11;         // type letter of field 3
  auto patched = [&](auto change) {
    std::string bytes = small;
    change(bytes);
    return bytes;
  };
  struct ErrorCase {
    const char* name;
    std::string table;
    std::string source;
    std::string key;
    int code;
    std::string message;
  };
  const std::string bad = "Ilegal dBASE file.";
  const ErrorCase cases[] = {
      {"two inputs", small, "t.dbf+small.dbf", "1", 23, "Too many input files."},
      {"version 0x30", patched([](std::string& b) { b[0] = 0x30; }), "t.dbf", "1", 24, bad},
      {"version 0x8B", patched([](std::string& b) { b[0] = char(0x8B); }), "t.dbf", "1", 24, bad},
      {"shorter than 32 bytes", small.substr(0, 31), "t.dbf", "1", 24, bad},
      {"header length below 32", patched([](std::string& b) { PutWord(b, 8, 31); }), "t.dbf", "1",
       24, bad},
      // A header length below 32 that were not refused would read the rest of the table into
      // the 64 KB I/O buffer: 16 MiB of records run past the end of the heap.
      {"header length below 32, table larger than the I/O buffer", patched([](std::string& b) {
         PutWord(b, 8, 31);
         b.append(16 << 20, ' ');
       }),
       "t.dbf", "1", 24, bad},
      {"header longer than the file", small.substr(0, 100), "t.dbf", "1", 24, bad},
      {"record length 0", patched([](std::string& b) { PutWord(b, 10, 0); }), "t.dbf", "1", 24,
       bad},
      {"type F on the key field", patched([&](std::string& b) { b[flagType] = 'F'; }), "t.dbf", "3",
       24, bad},
      {"type F before the key field", patched([&](std::string& b) { b[flagType] = 'F'; }), "t.dbf",
       "4", 24, bad},
      {"type F before a later segment", patched([&](std::string& b) { b[flagType] = 'F'; }),
       "t.dbf", "1+4", 24, bad},
      {"field beyond the descriptors", small, "t.dbf", "5", 51, "Invalid value for key position."},
      {"field number above 255", small, "t.dbf", "256", 51, "Invalid value for key position."},
      {"key record too long once widths are known", dir.Read("wide.dbf"), "t.dbf", "1+2+3+4+5", 52,
       "Invalid value for key length."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("t.dbf", c.table);
    const auto r = RunIn(dir, {c.source, "out.dbf", "dbase", c.key});
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.output, AbortTranscript(c.message));
    EXPECT_TRUE(!dir.Exists("out.dbf") || dir.Read("out.dbf").empty());
    EXPECT_TRUE(dir.Read("t.dbf") == c.table);
    ::unlink((dir / "out.dbf").c_str());
  }
}

TEST_F(DbaseTables, TypeFFieldAfterEveryKeyFieldIsAccepted) {
  std::string table = dir.Read("small.dbf");
  table[32 + 3 * 32 + 11] = 'F';  // field 4
  dir.Write("t.dbf", table);
  const auto r = RunIn(dir, {"t.dbf", "sorted.dbf", "dbase", "3+1"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const size_t header = Word(table, 8);
  const std::string out = dir.Read("sorted.dbf");
  EXPECT_TRUE(out.substr(0, header) == table.substr(0, header));
  EXPECT_TRUE(out.substr(header) == ExpectedRecords(table, {{14, 1, false, true}, {2, 4}}));
}

}  // namespace
}  // namespace quilvex
