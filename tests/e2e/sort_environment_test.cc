// The sort in its surroundings: a destination that is also an input, and memory limits that
// leave room for two key buffers or fewer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sort_support.h"
#include "support/under_sanitizer.h"

namespace quilvex::sorttest {
namespace {

using test::RunOptions;
using test::TempDir;
using Names = std::vector<std::string>;

TEST(SortEnvironment, DestinationThatIsAnInputIsReplacedAtTheEndAndKeepsItsMode) {
  Random random(8);
  const std::vector<Record> first =
      TerminatedRecords(LinesWithSharedPrefixes(random, 3000), "\r\n", DefaultKey);
  const std::vector<Record> second =
      TerminatedRecords(LinesWithSharedPrefixes(random, 3000), "\r\n", DefaultKey);
  std::vector<Record> both = first;
  both.insert(both.end(), second.begin(), second.end());
  struct Case {
    std::string source, destination;
    std::vector<Record> records;
  };
  // The second case goes through run files, reading the destination in pass 2 as well.
  const Case cases[] = {{"a.txt", "a.txt", first}, {"a.txt+b.txt", "b.txt", both}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    TempDir dir;
    dir.Write("a.txt", Concatenate(first), 0640);
    dir.Write("b.txt", Concatenate(second), 0640);
    ASSERT_EQ(chmod((dir / "a.txt").c_str(), 0640), 0);
    ASSERT_EQ(chmod((dir / "b.txt").c_str(), 0640), 0);
    const auto r = RunSortIn(dir, {c.source, c.destination});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read(c.destination) == SortedOutput(c.records)) << "output differs";
    struct stat info {};
    ASSERT_EQ(stat((dir / c.destination).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.List(), (Names{"a.txt", "b.txt"}));
  }
}

// Key records of 8 bytes: 8,191 in a buffer. With two buffers these records make three run
// files and one intermediate merge, run file 4; with three or four buffers two run files, and
// with five or more none. Planted run files 1 and 4 are both gone only after a two-buffer run.
constexpr size_t MemoryRecords = 4 * 8191 + 1;

class SortUnderMemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef QUILVEX_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' shadow memory cannot run under ulimit -v";
#endif
    Random random(9);
    std::vector<std::string> lines;
    for (size_t i = 0; i < MemoryRecords; ++i)
      lines.push_back(random.Text(1, "abcdefgh") + std::to_string(i));
    records_ =
        TerminatedRecords(lines, "\r\n", [](const std::string& l) { return Slice(l, 1, 1); });
    input_ = Concatenate(records_);
  }

  // Runs the sort in a fresh directory with the address space limited to `kilobytes`.
  test::RunResult RunWithLimit(TempDir& dir, unsigned kilobytes) {
    dir.Write("in.txt", input_);
    dir.Write("$SortKey.1", "planted\r\n");
    dir.Write("$SortKey.4", "planted\r\n");
    RunOptions options;
    options.shellPrefix = "ulimit -v " + std::to_string(kilobytes) + ";";
    return RunSortIn(dir, {"in.txt", "out.txt", "", "1(1)"}, options);
  }

  bool Sorts(unsigned kilobytes) {
    TempDir dir;
    return RunWithLimit(dir, kilobytes).exitCode == 0;
  }

  std::vector<Record> records_;
  std::string input_;
};

// The smallest limit under which the sort succeeds is found by bisection; there the pool
// holds two buffers, and one buffer's worth less ends with error 10 before anything is sorted.
// The pool used to be sized without the file buffers the sort still needs, so a run that got
// two buffers ended with "Runtime error 203" in the middle of the sort.
TEST_F(SortUnderMemoryLimit, PoolSizedAfterFileBuffersSoTwoBuffersSortAndFewerAreError10) {
  unsigned fails = 1024, sorts = 512 * 1024;
  ASSERT_FALSE(Sorts(fails));
  ASSERT_TRUE(Sorts(sorts));
  while (sorts - fails > 8) {
    const unsigned middle = fails + (sorts - fails) / 2;
    (Sorts(middle) ? sorts : fails) = middle;
  }

  {
    TempDir dir;
    const auto r = RunWithLimit(dir, sorts);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read("out.txt") == SortedOutput(records_)) << "output differs";
    EXPECT_EQ(dir.List(), (Names{"in.txt", "out.txt"})) << "not a two-buffer run";
  }
  {
    TempDir dir;
    const auto r = RunWithLimit(dir, sorts - 64);
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_EQ(r.output, test::AbortTranscript("Insufficient memory."));
    EXPECT_EQ(dir.Read("out.txt"), "");
    EXPECT_EQ(dir.Read("$SortKey.1"), "planted\r\n");
  }
}

}  // namespace
}  // namespace quilvex::sorttest
