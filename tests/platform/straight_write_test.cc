// Straight writes of pass 1's run files: once the run files have passed the writeback budget, a
// file's whole blocks go to the disk without taking pages of memory; whatever cannot go straight
// goes through the page cache, and the file's bytes are always the ones written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/file_buffers.h"
#include "platform/straight_write_posix.h"
#include "platform/writeback_budget_posix.h"
#include "support/page_cache.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::BudgetForTheTest;
using test::CachedPagesOf;
using test::PatternedBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WhyPagesCannotBeTold;

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint32_t Block = FileBufferSize;

// Writes `bytes` as a merge writes key records, 128 bytes at a time.
void WriteAsRecords(RunFile& run, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 128) {
    run.Write(bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(128, bytes.size() - at)));
  }
}

// A run file of 2 MiB against a budget of 1 MiB: the budget is passed.
void PassTheBudget(const TempDir& dir) {
  FileStamp stamp;
  RunFile run;
  ASSERT_EQ(run.Create(dir / "$SortKey.1", {}), Creation::Created);
  WriteAsRecords(run, PatternedBytes(2 * MiB));
  stamp = run.Close();
  ASSERT_TRUE(BudgetPassed());
}

// Only past the budget; then the whole blocks leave no page cached and are never counted as
// unwritten, the piece left at the close goes through the cache, and every byte reads back.
TEST(StraightWrites, PastTheBudgetWholeBlocksTakeNoPagesAndTheBytesStay) {
  TempDir dir;
  if (const char* why = WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;
  const BudgetForTheTest budget(UnwrittenBytes() + 1 * MiB);  // whatever else is counted

  RunFile run;
  ASSERT_TRUE(run.TakeStraightWriteBlock());
  FileStamp stamp;
  ASSERT_EQ(run.CreateNew(dir / "$SortKey.2"), Creation::Created);
  EXPECT_FALSE(run.WriteStraightPastBudget()) << "straight before the budget was passed";
  run.Discard();

  PassTheBudget(dir);
  const std::string name = dir / "$SortKey.3";
  const std::string data = PatternedBytes(48 * Block + 1000);
  ASSERT_EQ(run.CreateNew(name), Creation::Created);
  ASSERT_TRUE(run.WriteStraightPastBudget());
  WriteAsRecords(run, data);
  stamp = run.Close();

  EXPECT_EQ(stamp.size, data.size());
  EXPECT_EQ(stamp.unwritten, 1000u) << "bytes written straight were counted as unwritten";
  EXPECT_EQ(CachedPagesOf(name, 0, 48 * Block).cached, 0) << "whole blocks went through the cache";
  EXPECT_TRUE(ReadFileBytes(name) == data);

  RunFile reader;
  ASSERT_TRUE(reader.OpenWritten(name, stamp)) << "the stamp does not fit the file";
  reader.Truncate();
  reader.Close();
}

// The whole blocks are gathered and written eight at a time: a file that ends on a whole block
// still has its last ones in the gathering block at the close, which writes them straight, and a
// file given up (a merge that failed) writes none of them.
TEST(StraightWrites, TheBlocksGatheredAreWrittenAtTheCloseAndNeverAfterADiscard) {
  TempDir dir;
  if (const char* why = WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;
  const BudgetForTheTest budget(UnwrittenBytes() + 1 * MiB);  // whatever else is counted
  PassTheBudget(dir);

  RunFile run;
  ASSERT_TRUE(run.TakeStraightWriteBlock());
  FileStamp stamp;
  for (const uint32_t blocks : {3u, 8u, 11u, 16u}) {
    SCOPED_TRACE(blocks);
    const std::string name = dir / ("$SortKey.w" + std::to_string(blocks));
    const std::string data = PatternedBytes(blocks * Block);
    ASSERT_EQ(run.CreateNew(name), Creation::Created);
    ASSERT_TRUE(run.WriteStraightPastBudget());
    WriteAsRecords(run, data);
    stamp = run.Close();
    EXPECT_EQ(stamp.size, data.size());
    EXPECT_EQ(stamp.unwritten, 0u) << "bytes written straight were counted as unwritten";
    EXPECT_EQ(CachedPagesOf(name, 0, data.size()).cached, 0) << "blocks went through the cache";
    EXPECT_TRUE(ReadFileBytes(name) == data);
  }

  const std::string given = dir / "$SortKey.given";
  ASSERT_EQ(run.CreateNew(given), Creation::Created);
  ASSERT_TRUE(run.WriteStraightPastBudget());
  WriteAsRecords(run, PatternedBytes(3 * Block));
  run.Discard();
  EXPECT_EQ(ReadFileBytes(given).size(), 0u) << "a discarded file wrote its gathered blocks";
}

// A piece that is not a whole block (a large write of its own) ends the straight writes: it and
// everything after it go through the cache, also the whole blocks that follow.
TEST(StraightWrites, APieceNotAWholeBlockEndsThemForTheRestOfTheFile) {
  TempDir dir;
  if (const char* why = WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;
  const BudgetForTheTest budget(UnwrittenBytes() + 1 * MiB);  // whatever else is counted
  PassTheBudget(dir);

  const std::string name = dir / "$SortKey.2";
  const std::string head = PatternedBytes(2 * Block);
  const std::string piece = PatternedBytes(40000);
  const std::string tail = PatternedBytes(3 * Block + 77);
  RunFile run;
  ASSERT_TRUE(run.TakeStraightWriteBlock());
  FileStamp stamp;
  ASSERT_EQ(run.CreateNew(name), Creation::Created);
  ASSERT_TRUE(run.WriteStraightPastBudget());
  WriteAsRecords(run, head);
  run.Write(piece.data(), static_cast<uint32_t>(piece.size()));
  WriteAsRecords(run, tail);
  stamp = run.Close();

  const std::string all = head + piece + tail;
  EXPECT_EQ(CachedPagesOf(name, 0, 2 * Block).cached, 0);
  EXPECT_EQ(CachedPagesOf(name, 2 * Block, all.size() - 2 * Block).cached,
            static_cast<int64_t>((all.size() - 2 * Block + 4095) / 4096))
      << "bytes after the piece did not go through the cache";
  EXPECT_TRUE(ReadFileBytes(name) == all);
}

// The run files past the file-size limit (`ulimit -f`): a file that writes straight fails
// exactly as one that writes through the cache, with the same exit code, and holds the same
// bytes up to the limit.
TEST(StraightWrites, AWriteThatFailsStraightFailsAsTheCachedWriteDoes) {
  TempDir dir;
  const std::string data = PatternedBytes(5 * Block);
  const rlim_t limit = 3 * Block + 1000;
  struct Outcome {
    int status = -1;
    std::string bytes;
  };
  const auto runWith = [&](bool straight) {
    const std::string name = dir / (straight ? "$SortKey.8" : "$SortKey.9");
    const pid_t child = fork();
    if (child == 0) {
      // The failure report goes to a console file of the test's own.
      const int console = open((dir / "console").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (console < 0 || dup2(console, 1) < 0 || dup2(console, 2) < 0) std::_Exit(250);
      const BudgetForTheTest budget(UnwrittenBytes() + 1 * MiB);
      PassTheBudget(dir);
      const struct rlimit small { limit, limit };
      RunFile run;
      FileStamp stamp;
      signal(SIGXFSZ, SIG_IGN);  // as the program does: a write past the limit fails (EFBIG)
      if (setrlimit(RLIMIT_FSIZE, &small) != 0 || !run.TakeStraightWriteBlock() ||
          run.CreateNew(name) != Creation::Created ||
          (straight && !run.WriteStraightPastBudget())) {
        std::_Exit(250);
      }
      WriteAsRecords(run, data);  // ends the process with the failure report
      stamp = run.Close();
      std::_Exit(251);
    }
    Outcome outcome;
    if (child > 0 && waitpid(child, &outcome.status, 0) == child)
      outcome.bytes = ReadFileBytes(name);
    return outcome;
  };
  const Outcome cached = runWith(false);
  const Outcome straight = runWith(true);
  ASSERT_TRUE(WIFEXITED(cached.status)) << cached.status;
  EXPECT_NE(WEXITSTATUS(cached.status), 250);
  EXPECT_NE(WEXITSTATUS(cached.status), 251) << "no write failed at the limit";
  EXPECT_EQ(straight.status, cached.status);
  EXPECT_EQ(cached.bytes.size(), limit);
  EXPECT_TRUE(straight.bytes == cached.bytes) << straight.bytes.size() << " bytes";
}

// Mounts a ramfs on `dir` in a mount namespace of the process's own; false when it cannot.
bool MountPrivateRamfs(const std::string& dir) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", dir.c_str(), "ramfs", 0, nullptr) == 0;
}

// Whether a child process can mount one.
bool PrivateRamfsCanBeHad(const std::string& dir) {
  const pid_t child = fork();
  if (child == 0) std::_Exit(MountPrivateRamfs(dir) ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A file system that refuses O_DIRECT (ramfs, in a mount namespace of the test's own): the file's
// bytes go through the cache as always, and the run writes no file straight from then on.
TEST(StraightWrites, AFileSystemThatRefusesThemGetsCachedWritesForTheRestOfTheRun) {
  TempDir dir;
  if (!PrivateRamfsCanBeHad(dir.path())) GTEST_SKIP() << "no mount namespace with a ramfs here";
  EXPECT_EXIT(
      {
        if (!MountPrivateRamfs(dir.path())) std::_Exit(3);
        const BudgetForTheTest budget(UnwrittenBytes() + 1 * MiB);  // whatever else is counted
        PassTheBudget(dir);
        const std::string name = dir / "$SortKey.2";
        const std::string data = PatternedBytes(5 * Block + 9);
        RunFile run;
        FileStamp stamp;
        const bool ready = run.TakeStraightWriteBlock() &&
                           run.CreateNew(name) == Creation::Created &&
                           run.WriteStraightPastBudget();
        WriteAsRecords(run, data);
        stamp = run.Close();
        const bool same = ReadFileBytes(name) == data && stamp.size == data.size();
        RunFile next;
        const bool refusedLater = next.TakeStraightWriteBlock() &&
                                  next.CreateNew(dir / "$SortKey.3") == Creation::Created &&
                                  !next.WriteStraightPastBudget();
        stamp = next.Close();
        std::fprintf(stderr, "ready %d same %d refused later %d\n", ready, same, refusedLater);
        std::_Exit(ready && same && refusedLater && !StraightWritesWork() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "ready 1 same 1 refused later 1");
}

}  // namespace
}  // namespace quilvex::platform
