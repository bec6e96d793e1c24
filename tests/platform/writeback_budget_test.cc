// The writeback budget: measured from the kernel's figures; over it, the run files written last
// go out to the disk and the earlier ones stay unwritten, and every counted byte leaves the count
// again once its file is emptied.
#include "platform/writeback_budget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/page_writeout_posix.h"
#include "platform/writeback_budget_posix.h"
#include "support/page_cache.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::BudgetForTheTest;
using test::CachedPages;
using test::CachedPagesOf;
using test::DirtyPages;
using test::PatternedBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WhyPagesCannotBeTold;

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(WritebackBudget, ComesFromTheKernelsFigures) {
  const DirtyFigures figures = ParseMeminfo(
      "MemTotal:       24000000 kB\n"
      "MemFree:        20000000 kB\n"
      "Active(file):     600000 kB\n"
      "Inactive(file):   400000 kB\n"
      "Dirty:              2048 kB\n"
      "Writeback:          1024 kB\n"
      "Truncated line without a colon");
  EXPECT_EQ(figures.freeBytes, uint64_t{20000000} * 1024);
  EXPECT_EQ(figures.fileCacheBytes, uint64_t{1000000} * 1024);
  EXPECT_EQ(figures.dirtyBytes, uint64_t{3072} * 1024);

  struct Case {
    const char* what;
    DirtyFigures figures;
    uint64_t budget;
  };
  const Case cases[] = {
      {"10 % of free and cached memory, seven eighths of it",
       {.freeBytes = 1500 * MiB, .fileCacheBytes = 100 * MiB, .backgroundRatio = 10},
       140 * MiB},
      {"less what is dirty already",
       {.freeBytes = 1600 * MiB, .dirtyBytes = 25 * MiB, .backgroundRatio = 10},
       115 * MiB},
      {"a threshold in bytes holds over the ratio",
       {.freeBytes = 1600 * MiB, .backgroundBytes = 40 * MiB, .backgroundRatio = 10},
       35 * MiB},
      {"more dirty than the threshold leaves nothing",
       {.freeBytes = 1600 * MiB, .dirtyBytes = 200 * MiB, .backgroundRatio = 10},
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(WritebackBudgetFor(c.figures), c.budget) << c.what;
}

// Four run files of 6 MiB against a budget of 16 MiB: the first two stay unwritten, the later
// ones go out as they are written; emptied once merged, the count is what it was.
TEST(WritebackBudget, RunFilesPastItGoOutNewestFirstAndLeaveTheCountOnceEmptied) {
  TempDir dir;
  if (const char* why = WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;

  const BudgetForTheTest budget(16 * MiB);
  const int64_t before = UnwrittenBytes();
  const std::string data = PatternedBytes(6 * MiB);
  std::vector<FileStamp> stamps(4);
  for (size_t i = 0; i < stamps.size(); ++i) {
    RunFile run;
    ASSERT_EQ(run.Create(dir / ("$SortKey." + std::to_string(i + 1)), {}), Creation::Created);
    for (size_t at = 0; at < data.size(); at += 128) run.Write(data.data() + at, 128);  // records
    stamps[i] = run.Close();
  }
  // The files read first stay as they are; of each later one, what is not counted has gone out.
  int64_t counted = 0;
  for (size_t i = 0; i < stamps.size(); ++i) {
    counted += static_cast<int64_t>(stamps[i].unwritten);
    if (i < 2) {
      EXPECT_EQ(stamps[i].unwritten, 6 * MiB) << "file " << i + 1;
      EXPECT_EQ(DirtyPages(dir / ("$SortKey." + std::to_string(i + 1))),
                static_cast<int64_t>(6 * MiB / 4096))
          << "file " << i + 1 << ", read early, was written out";
      continue;
    }
    EXPECT_LT(stamps[i].unwritten, 6 * MiB) << "file " << i + 1;
    EXPECT_LE(DirtyPages(dir / ("$SortKey." + std::to_string(i + 1))) * 4096,
              static_cast<int64_t>(stamps[i].unwritten))
        << "file " << i + 1;
  }
  EXPECT_EQ(UnwrittenBytes() - before, counted);
  EXPECT_LE(counted, static_cast<int64_t>(16 * MiB));

  // Emptied once merged; the second as a final merge's input, read for good first.
  for (size_t i = 0; i < stamps.size(); ++i) {
    const std::string name = dir / ("$SortKey." + std::to_string(i + 1));
    EXPECT_TRUE(ReadFileBytes(name) == data) << name;
    RunFile reader;
    ASSERT_TRUE(reader.OpenWritten(name, stamps[i]));
    if (i == 1) reader.FreeCacheBehindReads();
    reader.Truncate();
    reader.Close();
  }
  EXPECT_EQ(UnwrittenBytes(), before);

  // The final merge's output counts while it writes; past the budget it is what goes out.
  File out;
  ASSERT_TRUE(out.Create(dir / "out"));
  out.BeginCountingWrites();
  const std::string output = PatternedBytes(24 * MiB);
  for (size_t at = 0; at < output.size(); at += 1024) out.Write(output.data() + at, 1024);
  out.EndCountingWrites();
  EXPECT_EQ(UnwrittenBytes(), before);
  out.Close();
  const int64_t dirty = DirtyPages(dir / "out");
  EXPECT_LT(dirty * 4096, static_cast<int64_t>(16 * MiB)) << "the output was not written out";
  EXPECT_TRUE(ReadFileBytes(dir / "out") == output);
}

// Pages given back once written out: the range given leaves the cache, the rest of the file
// stays as it is, and every byte reads back as it was written.
TEST(WritebackBudget, PagesWrittenOutGoBackAndTheBytesStay) {
  TempDir dir;
  if (const char* why = WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;

  const std::string name = dir / "$SortKey.1";
  const std::string data = PatternedBytes(8 * MiB);
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), 4 * MiB), static_cast<ssize_t>(4 * MiB));
  ASSERT_EQ(fdatasync(fd), 0);  // the first half is on the disk
  ASSERT_EQ(write(fd, data.data() + 4 * MiB, 4 * MiB), static_cast<ssize_t>(4 * MiB));
  ASSERT_EQ(CachedPagesOf(name).cached, static_cast<int64_t>(8 * MiB / 4096));

  DropWrittenOut(fd, 0, 4 * MiB);
  const CachedPages after = CachedPagesOf(name);
  EXPECT_EQ(after.cached, static_cast<int64_t>(4 * MiB / 4096))
      << "the pages written out stayed cached, or others went";
  EXPECT_EQ(after.dirty, static_cast<int64_t>(4 * MiB / 4096)) << "unwritten pages went out";
  close(fd);
  EXPECT_TRUE(ReadFileBytes(name) == data);
}

// The final merge's output past the budget: what went out at one step gives its pages back at
// the next, so that the output takes pages just freed instead of fresh ones; its bytes stay.
TEST(WritebackBudget, TheOutputsPagesWrittenOutGoBackAtTheNextStep) {
  TempDir dir;
  if (const char* why = WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;

  const BudgetForTheTest budget(0);
  const std::string name = dir / "out";
  const std::string output = PatternedBytes(12 * MiB);
  File out;
  ASSERT_TRUE(out.Create(name));
  out.BeginCountingWrites();
  const auto writeUpTo = [&](uint64_t end, uint64_t& at) {
    for (; at < end; at += 1024) out.Write(output.data() + at, 1024);
    out.Flush();
  };
  uint64_t at = 0;
  writeUpTo(4 * MiB, at);  // the first step goes out
  const int own = open(name.c_str(), O_RDONLY);
  ASSERT_GE(own, 0);
  ASSERT_EQ(fdatasync(own), 0);  // and is on the disk
  writeUpTo(8 * MiB, at);        // the next step gives its pages back
  EXPECT_EQ(CachedPagesOf(name, 0, 4 * MiB).cached, 0)
      << "the pages written out at the first step stayed cached";
  EXPECT_EQ(CachedPagesOf(name, 4 * MiB, 4 * MiB).cached, static_cast<int64_t>(4 * MiB / 4096))
      << "pages not yet on the disk were given back";
  writeUpTo(output.size(), at);
  out.EndCountingWrites();
  out.Close();
  close(own);
  EXPECT_TRUE(ReadFileBytes(name) == output);
}

// Every merge's inputs, the final merge's too, free what they have read themselves, as they
// read it: the pages written out go, the ones still to be written out stay, and the bytes stay.
TEST(WritebackBudget, AnInputFreesThePagesWrittenOutBehindItsOwnReads) {
  TempDir dir;
  if (const char* why = WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;

  const std::string name = dir / "$SortKey.1";
  const std::string data = PatternedBytes(8 * MiB);
  FileStamp stamp;
  {
    RunFile run;
    ASSERT_EQ(run.Create(name, {}), Creation::Created);
    for (size_t at = 0; at < data.size(); at += 65536) run.Write(data.data() + at, 65536);
    stamp = run.Close();
  }
  const int own = open(name.c_str(), O_RDONLY);
  ASSERT_GE(own, 0);
  ASSERT_EQ(sync_file_range(
                own, 0, 4 * MiB,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER),
            0);  // the first half is on the disk
  close(own);
  ASSERT_EQ(CachedPagesOf(name).cached, static_cast<int64_t>(8 * MiB / 4096));

  RunFile reader;
  ASSERT_TRUE(reader.OpenWritten(name, stamp));
  reader.FreeCacheBehindReads();
  std::string read;
  std::vector<char> chunk(65536);
  for (uint32_t got; (got = reader.Read(chunk.data(), 65536)) > 0;) read.append(chunk.data(), got);
  reader.Close();
  EXPECT_TRUE(read == data);
  EXPECT_EQ(CachedPagesOf(name, 0, 4 * MiB).cached, 0) << "pages written out stayed cached";
  const CachedPages rest = CachedPagesOf(name, 4 * MiB, 4 * MiB);
  EXPECT_EQ(rest.cached, static_cast<int64_t>(4 * MiB / 4096)) << "unwritten pages went";
  EXPECT_EQ(rest.dirty, static_cast<int64_t>(4 * MiB / 4096)) << "unwritten pages went out";
  EXPECT_TRUE(ReadFileBytes(name) == data);
}

// A merge given up leaves nothing counted; a handle given up after its file was closed leaves
// the count to the file's stamp.
TEST(WritebackBudget, AMergeGivenUpLeavesNothingCounted) {
  TempDir dir;
  const BudgetForTheTest budget(NoWritebackBudget);
  const int64_t before = UnwrittenBytes();
  const std::string data = PatternedBytes(9 * MiB);
  FileStamp stamp;
  RunFile run;
  ASSERT_EQ(run.CreateNew(dir / "$SortKey.1"), Creation::Created);
  run.Write(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_GT(UnwrittenBytes(), before);
  run.Discard();
  EXPECT_EQ(UnwrittenBytes(), before);

  ASSERT_EQ(run.CreateNew(dir / "$SortKey.2"), Creation::Created);
  run.Write(data.data(), static_cast<uint32_t>(data.size()));
  stamp = run.Close();
  run.Discard();  // every handle of a merge given up, closed or not
  EXPECT_EQ(UnwrittenBytes() - before, static_cast<int64_t>(stamp.unwritten));
  RunFile reader;
  ASSERT_TRUE(reader.OpenWritten(dir / "$SortKey.2", stamp));
  reader.Truncate();
  reader.Close();
  EXPECT_EQ(UnwrittenBytes(), before);
}

}  // namespace
}  // namespace quilvex::platform
