// Buffered data files: the bytes that reach the disk, the read-only rule, failures that are
// reported late, and replacing a destination.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "child_process.h"
#include "platform/destination.h"
#include "platform/failure_report.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::PatternedBytes;
using test::RunInChild;
using test::TempDir;

// Uses lstat, so a symbolic link is identified as itself and not as its target. A name that cannot
// be looked up gives a default FileIdentity instead of failing the test.
FileIdentity IdentityOfName(const std::string& name) {
  struct stat info {};
  if (lstat(name.c_str(), &info) != 0) return {};
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Finds the destination's entry and replaces it, as a run does at its start and end.
void ReplaceDestination(const std::string& temporary, FileIdentity temporaryIdentity,
                        const std::string& destination) {
  // Find comes first, while the old destination is still in place, because Replace works on the
  // entry that Find recorded. A failure in either step ends the process, so a test that expects
  // one calls this in a child.
  DestinationEntry entry;
  entry.Find(destination, IdentityOfName(destination));
  entry.Replace(temporary, temporaryIdentity);
}

TEST(File, ManySmallWritesAndReadsGiveBackTheBytes) {
  TempDir dir;
  const std::string data = PatternedBytes(300000);  // several buffers' worth
  File file;
  ASSERT_TRUE(file.Create(dir / "out"));
  std::mt19937 random(1);
  for (size_t at = 0; at < data.size();) {
    size_t n = std::min<size_t>(1 + random() % 300, data.size() - at);
    file.Write(data.data() + at, static_cast<uint32_t>(n));
    at += n;
  }
  // Asked before Close, when the last writes may still sit in the buffer, so the size has to count
  // bytes that have not reached the disk.
  EXPECT_EQ(file.Size(), data.size());
  std::string back;
  char chunk[70000];
  for (;;) {
    uint32_t want = random() % 8 == 0 ? 70000 : 1 + random() % 200;
    // The bytes collected so far are also the next position to read. A read that came back short
    // before the end would stop the loop early and show up as missing bytes in the comparison
    // below.
    uint32_t got = file.ReadAt(back.size(), chunk, want);
    back.append(chunk, got);
    if (got < want) break;  // short read only at the end
  }
  EXPECT_EQ(back, data);
  file.Close();
  EXPECT_EQ(test::ReadFileBytes(dir / "out"), data);
}

// Reads by position, reads and writes in order, and fresh opens (back to the first byte) on one
// file, checked against a string model after each step: catches stale read buffers after
// writes, write buffers flushed at the wrong offset, and a read by position that moves the
// offset the reads and writes in order go on at.
TEST(File, PositionalReadsAmongReadsAndWritesMatchAModel) {
  TempDir dir;
  std::string model = PatternedBytes(150000);
  dir.Write("data", model);
  File file;
  ASSERT_TRUE(file.OpenReadWrite(dir / "data"));
  std::mt19937 random(7);
  uint32_t position = 0;
  std::string buffer(80000, '\0');
  // Checks the bytes a read of n at `at` gave (got of them) against the model.
  auto readMatches = [&](uint64_t at, uint32_t n, uint32_t got) {
    // The test against the model's size comes first because the subtraction is unsigned: at 150050
    // in a model of 150000 bytes it would wrap to a huge count, where 0 is expected.
    const uint32_t expected =
        at >= model.size() ? 0 : std::min<uint32_t>(n, static_cast<uint32_t>(model.size() - at));
    // The start is clamped to the model's size because std::string::compare throws when it lies
    // past the end. With got at 0 the clamped comparison is between two empty ranges and matches.
    return got == expected &&
           buffer.compare(0, got, model, std::min<size_t>(at, model.size()), got) == 0;
  };
  auto readLength = [&] {
    const uint32_t kind = random() % 10;
    return kind == 0 ? 70000 : kind == 1 ? 5000 + random() % 20000 : random() % 400;
  };
  for (int step = 0; step < 3000; ++step) {
    switch (random() % 8) {
      case 0:
        // Opens again without a Close in between. The model keeps every earlier write, so bytes
        // still buffered at this point must not be lost, and reading and writing in order start
        // again at 0.
        ASSERT_TRUE(file.OpenReadWrite(dir / "data"));
        position = 0;
        break;
      case 1:
      case 2: {
        // Up to 99 bytes past the end, so that reads that begin beyond the last byte are tried
        // too.
        const uint64_t at = random() % (model.size() + 100);
        const uint32_t n = readLength();
        // The tracked position is left alone here. If ReadAt moved the file's own offset, a later
        // Read or Write would disagree with the model.
        ASSERT_TRUE(readMatches(at, n, file.ReadAt(at, buffer.data(), n))) << "step " << step;
        break;
      }
      case 3:
      case 4: {
        const uint32_t n = readLength();
        ASSERT_TRUE(readMatches(position, n, file.Read(buffer.data(), n))) << "step " << step;
        // Advances by what was really read. The position never passes the model's size, as reads
        // stop at the end and writes grow the model, so the subtraction cannot wrap: at 149900 of
        // 150000, a read of 400 moves it by 100.
        position += std::min<uint32_t>(n, static_cast<uint32_t>(model.size() - position));
        break;
      }
      default: {
        uint32_t n = random() % 10 == 0 ? 66000 : 1 + random() % 300;
        std::string bytes(n, static_cast<char>('a' + step % 26));
        file.Write(bytes.data(), n);
        // A write that runs over the end grows the model first, as replace alone would not keep
        // the sizes in step: 300 bytes at 149900 in a model of 150000 make it 150200 long.
        if (model.size() < position + n) model.resize(position + n, '\0');
        model.replace(position, n, bytes);
        position += n;
        break;
      }
    }
  }
  EXPECT_EQ(file.Size(), model.size());
  file.Close();
  EXPECT_EQ(test::ReadFileBytes(dir / "data"), model);
}

TEST(File, ReadOnlyAttributeAndOtherRefusals) {
  TempDir dir;
  dir.Write("locked", "x", 0444);
  dir.Write("open", "x", 0644);
  mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string name;
    bool create;
    int failure;  // 0: opens
  };
  // The numbers follow the errno table: a missing name is 2, a path that goes through a plain file
  // is 3, and a folder or a file without write permission is 5, whether it is opened or created.
  const Case cases[] = {
      {dir / "locked", false, 5},     {dir / "locked", true, 5}, {dir / "open", false, 0},
      {dir / "folder", false, 5},     {dir / "folder", true, 5}, {dir / "missing", false, 2},
      {dir / "open/below", false, 3}, {dir / "new", true, 0},
  };
  for (const Case& c : cases) {
    File file;
    bool opened = c.create ? file.Create(c.name) : file.OpenReadWrite(c.name);
    EXPECT_EQ(opened, c.failure == 0) << c.name << (c.create ? " (create)" : "");
    if (!opened) {
      EXPECT_EQ(LastOpenFailure(), c.failure) << c.name;
    }
  }
  // The refused Create must not have emptied the file on its way to failing.
  EXPECT_EQ(dir.Read("locked"), "x");
}

TEST(File, NamesAreLookedUpWithoutRegardToCase) {
  TempDir dir;
  dir.Write("Data.TXT", "old");
  File existing;
  ASSERT_TRUE(existing.Create(dir / "data.txt"));
  // Create was given another spelling, but the file goes on under the name the directory already
  // holds. The listing below confirms that no second entry was made, and that a new name keeps the
  // case it was given.
  EXPECT_EQ(existing.ResolvedName(), dir / "Data.TXT");
  existing.Write("new", 3);
  existing.Close();
  File fresh;
  ASSERT_TRUE(fresh.Create(dir / "Other.dat"));
  fresh.Close();
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"Data.TXT", "Other.dat"}));
  EXPECT_EQ(dir.Read("Data.TXT"), "new");
}

TEST(File, FixedTemporaryNameIsPrivateAndNeverFollowsALink) {
  TempDir dir;
  File temporary;
  ASSERT_TRUE(temporary.Create(dir / "$Sorted.Out", {.fixedTemporaryName = true}));
  temporary.Close();
  struct stat info {};
  ASSERT_EQ(stat((dir / "$Sorted.Out").c_str(), &info), 0);
  // No permission bit may be set for group or others, whatever the rest of the mode is.
  EXPECT_EQ(info.st_mode & 0077, 0u);

  dir.Write("victim", "keep me");
  // The link already stands at the temporary's name. Following it would open the victim and
  // overwrite its contents, so Create has to refuse.
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "$SortKey.1").c_str()), 0);
  File planted;
  EXPECT_FALSE(planted.Create(dir / "$SortKey.1", {.fixedTemporaryName = true}));
  EXPECT_EQ(dir.Read("victim"), "keep me");
}

TEST(File, WriteThatFailsAtCloseIsStillReported) {
  auto result = RunInChild([](int) {
    File full;
    // On Linux /dev/full opens normally and fails each write with ENOSPC, which the errno table
    // turns into 101. Exit code 198 keeps a failed open apart from the failure under test.
    if (!full.Create("/dev/full")) _exit(198);
    full.Write("buffered, not yet written", 25);  // fits the buffer: no failure yet
    full.Close();
  });
  EXPECT_EQ(result.exitCode, 101);
  EXPECT_EQ(result.output.rfind("Runtime error 101 at ", 0), 0u) << result.output;
}

TEST(File, OperationOnAFileThatIsNotOpenIsFailure103) {
  // A reported failure ends the process with the failure number as its exit code, so the call runs
  // in a child and the parent checks the code and the printed line.
  auto result = RunInChild([](int) {
    File never;
    char byte;
    (void)never.Read(&byte, 1);  // ends the run
  });
  EXPECT_EQ(result.exitCode, 103);
  EXPECT_EQ(result.output.rfind("Runtime error 103 at ", 0), 0u) << result.output;
}

TEST(File, ReplaceDestinationKeepsTheDestinationsMode) {
  TempDir dir;
  dir.Write("dest", "old contents", 0640);
  // The temporary's mode differs from the destination's on purpose: a bare rename would leave 0600
  // on the result instead of 0640.
  dir.Write("$Sorted.Out", "sorted", 0600);
  ReplaceDestination(dir / "$Sorted.Out", IdentityOfName(dir / "$Sorted.Out"), dir / "dest");
  EXPECT_EQ(dir.Read("dest"), "sorted");
  EXPECT_FALSE(dir.Exists("$Sorted.Out"));
  struct stat info {};
  ASSERT_EQ(stat((dir / "dest").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(File, ReplaceDestinationAcrossFileSystemsCopiesBesideTheDestination) {
  TempDir dir;
  struct stat here {
  }, shm{};
  // Needs two different devices, since rename does not work across file systems. If both
  // directories are on one device, the copying path would not be exercised, so the test is
  // skipped.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  char other[] = "/dev/shm/quilvex-test-XXXXXX";
  if (mkdtemp(other) == nullptr) {
    const std::string why = std::string("cannot make a directory in /dev/shm (") +
                            std::strerror(errno) +
                            "): the test needs /dev/shm writable by this user (mode 1777, a "
                            "tmpfs of its own)";
    // Under continuous integration an unusable /dev/shm counts as a failure, so that this case
    // cannot drop out unnoticed. Elsewhere it only skips.
    if (test::InContinuousIntegration()) GTEST_FAIL() << why << " under CI=true";
    GTEST_SKIP() << why;
  }
  std::string temporary = std::string(other) + "/$Sorted.Out";
  test::WriteFileBytes(temporary, "sorted", 0600);
  dir.Write("dest", "old", 0604);
  ReplaceDestination(temporary, IdentityOfName(temporary), dir / "dest");
  EXPECT_EQ(dir.Read("dest"), "sorted");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"dest"}) << "no copy left behind";
  // The source has to be gone as well, and rmdir at the end relies on that because it removes only
  // empty directories.
  EXPECT_NE(access(temporary.c_str(), F_OK), 0);
  struct stat info {};
  ASSERT_EQ(stat((dir / "dest").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  rmdir(other);
}

TEST(File, FailedReplacementLeavesTheDestination) {
  TempDir dir;
  dir.Write("dest", "old contents");
  std::string temporary = dir / "$Sorted.Out";  // never created
  std::string destination = dir / "dest";
  // The temporary does not exist, so the run ends with 2, the number for ENOENT. The old contents
  // must still be there afterwards, which means the destination may not be removed or emptied
  // before the replacement is certain.
  auto result = RunInChild([&](int) { ReplaceDestination(temporary, {}, destination); });
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(dir.Read("dest"), "old contents");
}

TEST(File, DevicesAreNotRegularFiles) {
  TempDir dir;
  dir.Write("plain", "x");
  EXPECT_TRUE(NameIsDevice("/dev/null"));
  EXPECT_FALSE(NameIsDevice(dir / "plain"));
  // A name that does not exist counts as no device, and asking about it does not end the run.
  EXPECT_FALSE(NameIsDevice(dir / "missing"));
  File sink;
  ASSERT_TRUE(sink.Create("/dev/null"));
  EXPECT_FALSE(sink.IsRegular());
  sink.Write("gone", 4);
  sink.Close();
}

TEST(File, EraseOfAMissingFileIsReported) {
  TempDir dir;
  std::string name = dir / "$SortKey.9";
  // Erasing a name that is already gone is not passed over in silence: the run ends with failure
  // 2. The identity is a placeholder, as there is no file to compare it with.
  auto result = RunInChild([&](int) { EraseOwnFile(name, FileIdentity{1, 1}); });
  EXPECT_EQ(result.exitCode, 2);
}

}  // namespace
}  // namespace quilvex::platform
