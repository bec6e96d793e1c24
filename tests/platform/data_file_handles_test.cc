// The handles of the files a sort keeps open while others may touch them: inputs, which never
// read past the size recorded at their open and fail when they lose bytes (also on a mapped
// page), and run files, which are created only where they empty no protected file and read
// back only while they are the very file written. Also the standard descriptors at start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/standard_descriptors.h"
#include "support/test_support.h"

namespace quilvex::platform {
namespace {

using test::RunInChild;
using test::TempDir;

FileIdentity IdentityOfName(const std::string& name) {
  struct stat info {};
  if (lstat(name.c_str(), &info) != 0) return {};
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::string Digits(size_t size) {
  std::string bytes(size, '0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('0' + (i * 7) % 10);
  return bytes;
}

TEST(InputFile, ReadsStopAtTheSizeRecordedAtTheOpen) {
  TempDir dir;
  const std::string data = Digits(1000);
  dir.Write("in", data);
  InputFile input;
  ASSERT_TRUE(input.OpenReadWrite(dir / "in"));
  EXPECT_EQ(input.Identity(), IdentityOfName(dir / "in"));
  const int fd = open((dir / "in").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, "appended", 8), 8);
  close(fd);
  EXPECT_EQ(input.Size(), 1000u);
  char buffer[64];
  std::string read;
  for (uint32_t got; (got = input.Read(buffer, sizeof buffer)) > 0;) read.append(buffer, got);
  EXPECT_TRUE(read == data) << read.size() << " bytes read";
  ASSERT_EQ(input.ReadAt(990, buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), data.substr(990));
  EXPECT_EQ(input.ReadAt(1000, buffer, sizeof buffer), 0u);
}

// Read in order through the mapping, an input gives the very bytes pread gives, in pieces of
// any size, and still stops at the size recorded at the open.
TEST(InputFile, ReadThroughTheMappingGivesTheBytesOfTheRecordedSize) {
  TempDir dir;
  const std::string data = Digits(300000);
  dir.Write("in", data);
  InputFile input;
  ASSERT_TRUE(input.OpenReadWrite(dir / "in"));
  const int fd = open((dir / "in").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, "appended", 8), 8);
  close(fd);
  input.ReadThroughMapping();
  EXPECT_NE(test::ReadFileBytes("/proc/self/maps").find(dir / "in"), std::string::npos);
  std::string read;
  char buffer[200];
  for (uint32_t piece = 1;; piece = piece % 199 + 1) {
    const uint32_t got = input.Read(buffer, piece);
    read.append(buffer, got);
    if (got < piece) break;
  }
  EXPECT_TRUE(read == data) << read.size() << " bytes read";
  ASSERT_EQ(input.ReadAt(299990, buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), data.substr(299990));
}

// The input is cut to 100 bytes after its open; a read of bytes it no longer holds is failure
// 100 whether it is read in order, read in order through the mapping, fetched after the
// mapping was made (64 jumps), or not read at all before the close (the close looks at the
// size).
TEST(InputFile, AnInputCutShorterIsFailure100) {
  enum class Reading { InOrder, InOrderMapped, Mapped, OnlyClosed };
  for (Reading reading :
       {Reading::InOrder, Reading::InOrderMapped, Reading::Mapped, Reading::OnlyClosed}) {
    SCOPED_TRACE(int(reading));
    TempDir dir;
    dir.Write("in", Digits(1 << 20));
    const std::string name = dir / "in";
    auto result = RunInChild([&](int) {
      InputFile input;
      if (!input.OpenReadWrite(name)) _exit(198);
      char buffer[128];
      if (reading == Reading::InOrderMapped) {
        input.ReadThroughMapping();
        if (test::ReadFileBytes("/proc/self/maps").find(name) == std::string::npos) _exit(195);
        if (input.Read(buffer, sizeof buffer) != sizeof buffer) _exit(197);
      }
      if (reading == Reading::Mapped) {
        for (uint32_t jump = 0; jump < 100; ++jump) {
          if (input.ReadAt(((jump * 7919) % 200) * 5000, buffer, 100) != 100) _exit(197);
        }
        if (test::ReadFileBytes("/proc/self/maps").find(name) == std::string::npos) _exit(195);
      }
      if (truncate(name.c_str(), 100) != 0) _exit(196);
      if (reading == Reading::OnlyClosed) input.Close();
      for (uint64_t i = 0; i < 10000; ++i) {  // ends the run
        if (reading == Reading::Mapped) {
          (void)input.ReadAt(700000 + i * sizeof buffer, buffer, sizeof buffer);
        } else {
          (void)input.Read(buffer, sizeof buffer);
        }
      }
      _exit(0);
    });
    EXPECT_EQ(result.exitCode, FailureShortRead) << result.output;
    EXPECT_EQ(result.output.rfind("Runtime error 100 at ", 0), 0u) << result.output;
  }
}

// An input written to after its open, read or not, mapped or not: rewritten in place with other
// bytes of the same size, rewritten with its own bytes, appended to. The bytes a fetch would
// read are no longer the records keyed, so the close is failure 100; an input left alone
// closes quietly.
TEST(InputFile, AnInputWrittenToAfterItsOpenIsFailure100AtItsClose) {
  enum class Change { None, OtherBytesSameSize, SameBytes, Appended };
  for (Change change :
       {Change::None, Change::OtherBytesSameSize, Change::SameBytes, Change::Appended}) {
    for (bool mapped : {false, true}) {
      SCOPED_TRACE(std::to_string(int(change)) + (mapped ? " mapped" : ""));
      TempDir dir;
      const std::string data = Digits(300000);
      dir.Write("in", data);
      const std::string name = dir / "in";
      test::WaitPastChangeTime(name);  // a rewrite of the same bytes moves the times
      auto result = RunInChild([&](int) {
        InputFile input;
        if (!input.OpenReadWrite(name)) _exit(198);
        if (mapped) input.ReadThroughMapping();
        char buffer[128];
        if (input.Read(buffer, sizeof buffer) != sizeof buffer) _exit(197);
        const int fd = open(name.c_str(), O_WRONLY);
        std::string bytes = change == Change::OtherBytesSameSize ? Digits(300001).substr(1) : data;
        bool written = true;
        if (change == Change::Appended) {
          written = pwrite(fd, "appended", 8, off_t(data.size())) == 8;
        } else if (change != Change::None) {
          written = pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
        }
        close(fd);
        if (!written) _exit(196);
        input.Close();
        _exit(0);
      });
      EXPECT_EQ(result.exitCode, change == Change::None ? 0 : FailureShortRead) << result.output;
    }
  }
}

// An input renamed over (an editor's save, a log rotation), unlinked, given another link,
// chmod'ed or chown'ed during the run used to be failure 100 at its close, since the change
// time moved, though the file the run holds open kept its bytes: it now closes quietly. A
// change time that nothing of that explains stays failure 100: the modification time touched,
// bytes rewritten with the modification time set back, and a rename of the file itself
// (which moves the change time alone, as bytes rewritten with the modification time set back
// do).
TEST(InputFile, AnInputRenamedOverUnlinkedLinkedOrChmodedDuringTheRunClosesQuietly) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir, const std::string& name)> change;
    int exitCode;
  };
  const auto rewrite = [](const std::string& name, bool setTimesBack) {
    struct stat before {};
    if (stat(name.c_str(), &before) != 0) return false;
    const int fd = open(name.c_str(), O_WRONLY);
    const std::string other = Digits(300001).substr(1);
    bool done = fd >= 0 && pwrite(fd, other.data(), other.size(), 0) == ssize_t(other.size());
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (done && setTimesBack) done = futimens(fd, times) == 0;
    if (fd >= 0) close(fd);
    return done;
  };
  std::vector<Case> cases = {
      {"left alone", [](auto&, auto&) { return true; }, 0},
      {"renamed over",
       [](const std::string& dir, const std::string& name) {
         test::WriteFileBytes(dir + "/new", "other lines\n");
         return rename((dir + "/new").c_str(), name.c_str()) == 0;
       },
       0},
      {"unlinked", [](auto&, const std::string& name) { return unlink(name.c_str()) == 0; }, 0},
      {"linked",
       [](const std::string& dir, const std::string& name) {
         return link(name.c_str(), (dir + "/second").c_str()) == 0;
       },
       0},
      {"chmod'ed", [](auto&, const std::string& name) { return chmod(name.c_str(), 0600) == 0; },
       0},
      {"renamed itself",
       [](const std::string& dir, const std::string& name) {
         return rename(name.c_str(), (dir + "/moved").c_str()) == 0;
       },
       FailureShortRead},
      {"modification time touched",
       [](auto&, const std::string& name) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         return utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
       },
       FailureShortRead},
      {"rewritten, times set back",
       [&](auto&, const std::string& name) { return rewrite(name, true); }, FailureShortRead},
  };
  if (geteuid() == 0) {
    cases.push_back(
        {"chown'ed",
         [](auto&, const std::string& name) { return chown(name.c_str(), 65534, 65534) == 0; }, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in", Digits(300000));
    const std::string name = dir / "in";
    test::WaitPastChangeTime(name);  // every change below moves the change time
    auto result = RunInChild([&](int) {
      InputFile input;
      if (!input.OpenReadWrite(name)) _exit(198);
      char buffer[128];
      if (input.Read(buffer, sizeof buffer) != sizeof buffer) _exit(197);
      if (!c.change(dir.path(), name)) _exit(196);
      // The bytes the run holds are the ones it opened, whatever the name holds now.
      const std::string end = Digits(300000).substr(299990);
      if (c.exitCode == 0 &&
          (input.ReadAt(299990, buffer, 10) != 10 || std::string(buffer, 10) != end))
        _exit(195);
      input.Close();
      _exit(0);
    });
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  }
}

// A file that holds more bytes than its size says (a /proc file reports 0 bytes and reads its
// text; here the test's own /proc/self/comm, which has a write bit) is failure 100 at the open,
// never an input of no records. An empty file is an input of no records.
TEST(InputFile, AFileThatHoldsMoreThanItsSizeIsFailure100AtTheOpen) {
  TempDir dir;
  dir.Write("empty", "");
  for (const std::string& name : {std::string("/proc/self/comm"), dir / "empty"}) {
    SCOPED_TRACE(name);
    auto result = RunInChild([&](int) {
      InputFile input;
      if (!input.OpenReadWrite(name)) _exit(198);
      _exit(input.Size() == 0 ? 0 : 197);
    });
    EXPECT_EQ(result.exitCode, name == dir / "empty" ? 0 : FailureShortRead) << result.output;
  }
}

TEST(RunFile, ReadBackOnlyAsTheVeryFileWritten) {
  enum class Change { None, SymbolicLink, OtherFile, Cut, Grown, RewrittenInPlace };
  struct Case {
    Change change;
    int failure;  // 0: opened
  };
  const Case cases[] = {{Change::None, 0},
                        {Change::SymbolicLink, 5},
                        {Change::OtherFile, 5},
                        {Change::Cut, FailureShortRead},
                        {Change::Grown, FailureShortRead},
                        {Change::RewrittenInPlace, FailureShortRead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.change));
    TempDir dir;
    const std::string name = dir / "$SortKey.1";
    RunFile written;
    FileStamp stamp;
    ASSERT_EQ(written.Create(name, {}), Creation::Created);
    written.Write("keys and more keys", 18);
    stamp = written.Close();
    EXPECT_EQ(stamp.size, 18u);
    EXPECT_EQ(stamp.identity, IdentityOfName(name));
    dir.Write("victim", "precious");
    switch (c.change) {
      case Change::None:
        break;
      case Change::SymbolicLink:
        ASSERT_EQ(unlink(name.c_str()), 0);
        ASSERT_EQ(symlink((dir / "victim").c_str(), name.c_str()), 0);
        break;
      case Change::OtherFile:
        ASSERT_EQ(rename((dir / "victim").c_str(), name.c_str()), 0);
        dir.Write("victim", "precious");
        break;
      case Change::Cut:
        ASSERT_EQ(truncate(name.c_str(), 17), 0);
        break;
      case Change::Grown:
        ASSERT_EQ(truncate(name.c_str(), 26), 0);
        break;
      case Change::RewrittenInPlace: {
        const int fd = open(name.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, "KEYS", 4, 0), 4);
        close(fd);
        break;
      }
    }
    RunFile readBack;
    const bool opened = readBack.OpenWritten(name, stamp);
    EXPECT_EQ(opened, c.failure == 0);
    if (opened) {
      char buffer[32];
      EXPECT_EQ(readBack.Read(buffer, sizeof buffer), 18u);
      EXPECT_EQ(std::string(buffer, 18), "keys and more keys");
      readBack.Close();
    } else {
      EXPECT_EQ(LastOpenFailure(), c.failure);
    }
    EXPECT_EQ(dir.Read("victim"), "precious");
  }
}

// A run file written to while it is read back (by a run that did not wait for this one) is
// failure 100 before it is emptied, or at its close when it is not emptied.
TEST(RunFile, WrittenToWhileReadBackIsFailure100) {
  for (bool emptied : {true, false}) {
    SCOPED_TRACE(emptied ? "emptied" : "closed");
    TempDir dir;
    const std::string name = dir / "$SortKey.1";
    auto result = RunInChild([&](int) {
      RunFile file;
      FileStamp stamp;
      if (file.Create(name, {}) != Creation::Created) _exit(198);
      file.Write("keys and more keys", 18);
      stamp = file.Close();
      if (!file.OpenWritten(name, stamp)) _exit(197);
      char buffer[32];
      if (file.Read(buffer, 4) != 4) _exit(196);
      const int fd = open(name.c_str(), O_WRONLY);
      if (pwrite(fd, "KEYS", 4, 4) != 4) _exit(195);
      close(fd);
      if (emptied) file.Truncate();
      file.Close();
      _exit(0);
    });
    EXPECT_EQ(result.exitCode, FailureShortRead) << result.output;
  }
}

// The name holds a file the run must keep (here through a hard link), an ordinary stale file,
// or a FIFO: only the stale file is emptied and used.
TEST(RunFile, CreationEmptiesNothingButAStaleFile) {
  TempDir dir;
  const std::string name = dir / "$SortKey.1";
  dir.Write("input", "the input's records");
  ASSERT_EQ(link((dir / "input").c_str(), name.c_str()), 0);
  const FileIdentity kept[] = {IdentityOfName(dir / "input")};
  RunFile file;
  EXPECT_EQ(file.Create(name, kept), Creation::Protected);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(dir.Read("input"), "the input's records");

  ASSERT_EQ(unlink(name.c_str()), 0);
  dir.Write("$SortKey.1", "stale keys");
  EXPECT_EQ(file.Create(name, kept), Creation::Created);
  file.Close();
  EXPECT_EQ(dir.Read("$SortKey.1"), "");

  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  EXPECT_EQ(file.Create(name, kept), Creation::Refused);
  EXPECT_FALSE(file.IsOpen());
}

TEST(RunFile, ErasingLeavesAnotherFileUnderTheNameAlone) {
  TempDir dir;
  const std::string name = dir / "$SortKey.1";
  dir.Write("$SortKey.1", "keys");
  const FileIdentity written = IdentityOfName(name);
  ASSERT_EQ(link(name.c_str(), (dir / "held").c_str()), 0);  // its inode stays taken
  dir.Write("$SortKey.1", "someone else's");                 // a new file under the name
  auto result = RunInChild([&](int) { EraseOwnFile(name, written); });
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(dir.Read("$SortKey.1"), "someone else's");
  EraseOwnFile(name, IdentityOfName(name));
  EXPECT_FALSE(dir.Exists("$SortKey.1"));
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  test::ChildOptions pipedInput;
  pipedInput.standardInput = "";  // not /dev/null already
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    auto result = RunInChild(
        [&](int) {
          close(closed);
          if (closed == 0) close(2);  // two at once
          OpenClosedStandardDescriptors();
          for (int fd : {0, 1, 2}) {
            struct stat info {};
            if (fstat(fd, &info) != 0) _exit(10 + fd);
            const bool shouldBeNull = fd == closed || (closed == 0 && fd == 2);
            if (shouldBeNull != (S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev))
              _exit(20 + fd);
          }
          _exit(0);
        },
        pipedInput);
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
}  // namespace quilvex::platform
