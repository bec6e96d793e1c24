// The write-behind thread: a file writing behind gets its bytes in order, and a run file read
// for good has the pages it read past freed from the cache once the kernel holds them written
// out, its contents unchanged.
#include "platform/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/writeback_budget_posix.h"
#include "support/page_cache.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::BudgetForTheTest;
using test::DirtyPages;
using test::PatternedBytes;
using test::ReadFileBytes;
using test::TempDir;

// How many of the first `length` bytes' pages of `name` the page cache holds.
size_t ResidentPages(const std::string& name, size_t length) {
  const int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((length + page - 1) / page);
  size_t count = 0;
  if (mincore(mapped, length, resident.data()) == 0) {
    for (unsigned char r : resident) count += r & 1;
  }
  munmap(mapped, length);
  return count;
}

// Writes `data` as the run file `name`, written out to the disk when `synced`.
FileStamp WriteRunFile(const std::string& name, const std::string& data, bool synced) {
  FileStamp stamp;
  RunFile run;
  EXPECT_EQ(run.Create(name, {}), Creation::Created);
  for (size_t at = 0; at < data.size(); at += 65536) run.Write(data.data() + at, 65536);
  stamp = run.Close();
  if (synced) {
    const int fd = open(name.c_str(), O_RDONLY);
    EXPECT_EQ(fdatasync(fd), 0);
    close(fd);
  }
  return stamp;
}

// Written out (synced), the pages read past are freed; still to be written out, they stay, since
// freeing them would write them first.
TEST(WriteBehind, PagesReadPastAreFreedOnceWrittenOutAndTheBytesStay) {
  for (const bool synced : {true, false}) {
    SCOPED_TRACE(synced ? "written out" : "still to be written out");
    TempDir dir;
    if (const char* why = test::WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;
    if (!StartWriteBehind()) GTEST_SKIP() << "no write-behind thread here";

    const std::string data = PatternedBytes(size_t{8} << 20);
    const std::string name = dir / "$SortKey.1";
    const FileStamp stamp = WriteRunFile(name, data, synced);
    const size_t pages = ResidentPages(name, data.size() / 2);
    ASSERT_GT(pages, 0u) << "the run file is not in the page cache";

    RunFile reader;
    ASSERT_TRUE(reader.OpenWritten(name, stamp));
    reader.FreeCacheBehindReads();
    File out;
    ASSERT_TRUE(out.Create(dir / "out"));
    ASSERT_TRUE(out.BeginWriteBehind());
    std::vector<char> chunk(65536);
    for (uint32_t got; (got = reader.Read(chunk.data(), 65536)) > 0;) {
      for (uint32_t at = 0; at < got; at += 1024) out.Write(chunk.data() + at, 1024);  // records
      // Time between the writes, in which the thread frees what it was handed.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    out.EndWriteBehind();
    out.Close();
    reader.Close();
    EndWriteBehind();

    // The first half was read long before the end.
    EXPECT_EQ(ResidentPages(name, data.size() / 2), synced ? 0u : pages);
    EXPECT_TRUE(ReadFileBytes(name) == data);
    EXPECT_TRUE(ReadFileBytes(dir / "out") == data);
  }
}

// The thread takes ranges to free only while a file's writes go through it: once the output
// writes on its own (the thread fell behind, or no file writes behind at all), the reader frees
// the pages it read past itself. They used to stay cached for the rest of the merge.
TEST(WriteBehind, PagesReadPastThatTheThreadDoesNotTakeAreFreedByTheReader) {
  TempDir dir;
  if (const char* why = test::WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;
  if (!StartWriteBehind()) GTEST_SKIP() << "no write-behind thread here";
  const std::string data = PatternedBytes(size_t{4} << 20);
  const std::string name = dir / "$SortKey.1";
  const FileStamp stamp = WriteRunFile(name, data, true);
  ASSERT_GT(ResidentPages(name, data.size()), 0u) << "the run file is not in the page cache";

  RunFile reader;
  ASSERT_TRUE(reader.OpenWritten(name, stamp));
  reader.FreeCacheBehindReads();
  std::vector<char> chunk(65536);
  std::string back;
  for (uint32_t got; (got = reader.Read(chunk.data(), 65536)) > 0;) back.append(chunk.data(), got);
  reader.Close();
  EndWriteBehind();

  EXPECT_EQ(ResidentPages(name, data.size()), 0u);
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(ReadFileBytes(name) == data);
}

// Past the writeback budget the output goes out in steps, started on a thread of their own
// (a start waits whenever the device has as many writes in flight as the kernel lets one
// submitter have): they happen while the file still writes, and its bytes stay.
TEST(WriteBehind, TheOutputsWriteOutsGoOnWhileItWritesAndTheBytesStay) {
  TempDir dir;
  if (const char* why = test::WhyPagesCannotBeTold(dir.path())) GTEST_SKIP() << why;
  if (!StartWriteBehind()) GTEST_SKIP() << "no write-behind thread here";
  const BudgetForTheTest budget(0);
  const std::string name = dir / "out";
  const std::string output = PatternedBytes(24 << 20);
  File out;
  ASSERT_TRUE(out.Create(name));
  ASSERT_TRUE(out.BeginWriteBehind());
  for (size_t at = 0; at < output.size(); at += 1024) out.Write(output.data() + at, 1024);
  out.Flush();
  // Every step but the last one handed over goes out without another write.
  int64_t dirty = DirtyPages(name);
  for (int wait = 0; wait < 500 && dirty * 4096 > (8 << 20); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dirty = DirtyPages(name);
  }
  EXPECT_LE(dirty * 4096, 8 << 20) << "the steps handed over did not go out";
  out.EndWriteBehind();
  out.Close();
  EndWriteBehind();
  EXPECT_TRUE(ReadFileBytes(name) == output);
}

}  // namespace
}  // namespace quilvex::platform
