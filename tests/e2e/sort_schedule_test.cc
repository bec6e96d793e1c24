// Input sizes that take each path of the run-file schedule with the default pool of eight
// buffers: everything in memory, a pool filled exactly (an empty last run file), one record
// more, more than eight run files (one intermediate merge) and more than sixteen (two). Run
// files planted beforehand show how many run files the run made: those of the run are
// overwritten and deleted, the one after the last is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sort_support.h"

namespace quilvex::sorttest {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

// The default key gives key records of 107 bytes: 612 in a buffer, 4,896 in the pool.
constexpr size_t PoolRecords = 8 * 612;

struct SizeCase {
  std::string name;
  size_t records;
  unsigned runFiles;  // run files made: after pass 1 plus the intermediate merges
};

TEST(SortSchedule, EveryPathOfTheScheduleSortsAndLeavesNoRunFile) {
  const SizeCase cases[] = {
      {"empty input", 0, 0},
      {"in memory", 3000, 0},
      {"pool filled exactly", PoolRecords, 2},
      {"one record more than the pool", PoolRecords + 1, 2},
      {"nine run files", 8 * PoolRecords + 100, 10},
      {"seventeen run files", 16 * PoolRecords + 100, 19},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Random random(c.records);
    const std::vector<Record> records =
        TerminatedRecords(LinesWithSharedPrefixes(random, c.records), "\r\n", DefaultKey);
    TempDir dir;
    dir.Write("in.txt", Concatenate(records));
    const std::string planted = "stale run file\r\n";
    if (c.runFiles > 0) dir.Write("$SortKey." + std::to_string(c.runFiles), planted);
    const std::string beyond = "$SortKey." + std::to_string(c.runFiles + 1);
    dir.Write(beyond, planted);

    const auto r = RunSortIn(dir, {"in.txt", "out.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read("out.txt") == SortedOutput(records)) << "output differs";
    EXPECT_EQ(dir.List(), (Names{beyond, "in.txt", "out.txt"}));
    EXPECT_EQ(dir.Read(beyond), planted);
  }
}

// The final merge fetches the records it has chosen in groups of sixteen, one group behind
// the choices: every count around a group's edges must still write each record once, in order,
// whether the records come from the key buffers or from run files.
TEST(SortSchedule, RecordsWaitingForTheirFetchAreAllWrittenAtTheEnd) {
  const size_t counts[] = {1,
                           2,
                           15,
                           16,
                           17,
                           31,
                           32,
                           33,
                           47,
                           48,
                           49,
                           63,
                           64,
                           65,
                           PoolRecords + 15,
                           PoolRecords + 16,
                           PoolRecords + 17};
  for (size_t count : counts) {
    SCOPED_TRACE(count);
    Random random(count + 7);
    const std::vector<Record> records =
        TerminatedRecords(LinesWithSharedPrefixes(random, count), "\r\n", DefaultKey);
    TempDir dir;
    dir.Write("in.txt", Concatenate(records));
    const auto r = RunSortIn(dir, {"in.txt", "out.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read("out.txt") == SortedOutput(records)) << "output differs";
    EXPECT_TRUE(RunFilesIn(dir).empty());
  }
}

// Fixed-length records go through the output batches, sorted by file position while the final
// merge still selects in key order, from several key buffers and from run files.
TEST(SortSchedule, FixedLengthRecordsFromSeveralBuffersAndFromRunFiles) {
  // Key records of 10 bytes: 6,553 in a buffer.
  for (size_t count : {size_t(20000), size_t(8 * 6553 + 10)}) {
    SCOPED_TRACE(count);
    Random random(count);
    std::vector<Record> records;
    for (size_t i = 0; i < count; ++i) {
      std::string serial = std::to_string(100000 + i).substr(1);
      std::string key = random.Text(3, "pqr");
      records.push_back({key + serial, key});
    }
    TempDir dir;
    dir.Write("in.dat", Concatenate(records));
    const auto r = RunSortIn(dir, {"in.dat", "out.dat", "8", "1(3)"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read("out.dat") == SortedOutput(records)) << "output differs";
    EXPECT_TRUE(RunFilesIn(dir).empty());
  }
}

// A run file name taken by a directory or a planted link cannot be created: the run ends with
// the failure report, and a link is never followed.
TEST(SortSchedule, RunFileThatCannotBeCreatedEndsWithTheFailureReport) {
  Random random(4);
  const std::vector<Record> records =
      TerminatedRecords(LinesWithSharedPrefixes(random, PoolRecords), "\r\n", DefaultKey);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "directory");
    TempDir dir;
    dir.Write("in.txt", Concatenate(records));
    dir.Write("target", "keep\n");
    if (link) {
      ASSERT_EQ(symlink("target", (dir / "$SortKey.1").c_str()), 0);
    } else {
      ASSERT_EQ(mkdir((dir / "$SortKey.1").c_str(), 0755), 0);
    }
    const auto r = RunSortIn(dir, {"in.txt", "out.txt"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.output.find("Merging Keys...  Runtime error 005 at "), std::string::npos)
        << r.output;
    EXPECT_EQ(dir.Read("target"), "keep\n");
  }
}

}  // namespace
}  // namespace quilvex::sorttest
