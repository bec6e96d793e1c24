// The input file list seen from outside: the order of the checks (every element is expanded
// before any file is opened), the name error 20 reports, refused inputs and what is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quilvex {
namespace {

using test::AbortTranscript;
using test::RunIn;
using test::RunOptions;
using test::RunQuilvex;
using test::TempDir;
using Names = std::vector<std::string>;

TEST(JobspecInputFiles, SourceListErrors) {
  struct SourceCase {
    std::string source;
    int code;
    std::string message;
  };
  const std::string eight = "a.txt+b.txt+a.txt+b.txt+a.txt+b.txt+a.txt+b.txt";
  const SourceCase cases[] = {
      // The wildcard is expanded before the missing plain file would be opened.
      {"missing.txt+*.zzz", 21, "No files found for given filespec."},
      {"a.txt+*.zzz", 21, "No files found for given filespec."},
      {"nodir/*.txt", 21, "No files found for given filespec."},
      {eight + "+missing.txt", 23, "Too many input files."},
      {"missing.txt+a.txt+b.txt+a.txt+b.txt+a.txt+b.txt+*.TXT", 23, "Too many input files."},
      {"a.txt+b.txt+c.txt", 20, "File not found: c.txt"},
      {"a.txt+nodir/b.txt", 20, "File not found: nodir/b.txt"},
      {"a.txt++b.txt", 20, "File not found: "},  // an empty element names no file
      {"+a.txt", 20, "File not found: "},
      {"sub", 20, "File not found: sub"},  // a directory is no input
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    dir.Write("a.txt", "a\r\n");
    dir.Write("b.txt", "b\r\n");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    const auto r = RunIn(dir, {c.source, "out.txt"});
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.output, AbortTranscript(c.message));
    // Nothing is created before the input list is complete.
    EXPECT_EQ(dir.List(), (Names{"a.txt", "b.txt", "sub"}));
  }
}

TEST(JobspecInputFiles, ReadOnlyInputIsError20EvenForRoot) {
  TempDir dir;
  dir.Write("a.txt", "a\r\n");
  dir.Write("ro.txt", "b\r\n", 0444);
  const auto r = RunIn(dir, {"a.txt+ro.txt", "out.txt"});
  EXPECT_EQ(r.exitCode, 20);
  EXPECT_EQ(r.output, AbortTranscript("File not found: ro.txt"));
  EXPECT_EQ(dir.List(), (Names{"a.txt", "ro.txt"}));
}

// Files this user may read but not write, though they have a write bit: another user's file,
// the same file named by a settings file, and a file on a read-only mount (a private mount
// namespace, where even root may not write it). Each is opened for reading only and sorted,
// and keeps its bytes and its change time: the program never writes to an input. These were
// refused as "File not found". A file with no write bit stays refused, and another user's FIFO
// is refused without waiting for a writer.
TEST(JobspecInputFiles, AFileThisUserMayNotWriteIsReadOnlyAndSorted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: another user's file and a read-only mount";
  enum class Where { AnotherUsersFile, NamedBySettingsFile, ReadOnlyMount, NoWriteBit, Fifo };
  struct Case {
    const char* name;
    Where where;
    int exitCode;
  };
  const Case cases[] = {
      {"another user's file", Where::AnotherUsersFile, 0},
      {"named by a settings file", Where::NamedBySettingsFile, 0},
      {"on a read-only mount", Where::ReadOnlyMount, 0},
      {"no write bit", Where::NoWriteBit, 20},
      {"another user's FIFO", Where::Fifo, 20},
  };
  const std::string text = "pear\r\napple\r\nfig\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    const std::string input = "in/data.txt";
    if (c.where == Where::Fifo) {
      ASSERT_EQ(mkfifo((dir / input).c_str(), 0644), 0);
    } else {
      dir.Write(input, text, c.where == Where::NoWriteBit ? 0444 : 0644);
    }
    std::vector<std::string> args = {input, "OUT.TXT", "", "1(9)"};
    RunOptions options;
    options.workingDirectory = dir.path();
    options.timeoutSeconds = 20;
    options.unprivileged = c.where != Where::ReadOnlyMount;  // the files stay root's
    if (c.where == Where::NamedBySettingsFile) {
      dir.Write("JOB.QVS", "REM INPUT   in/data.txt\r\nREM OUTPUT  OUT.TXT\r\n");
      args = {"job"};
    }
    if (c.where == Where::ReadOnlyMount) {
      const std::string probe = "unshare -m --propagation private true";
      if (std::system((probe + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no private mount namespace here";
      }
      // The directory of the input becomes a read-only mount of itself, for this run only.
      options.shellPrefix =
          "exec unshare -m --propagation private /bin/sh -c "
          "'mount --bind -o ro \"$0\" \"$0\" && shift && exec \"$@\"' " +
          (dir / "in");
    }
    struct stat before {};
    ASSERT_EQ(stat((dir / input).c_str(), &before), 0);
    const auto r = RunQuilvex(args, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output << r.errors;
    if (c.exitCode == 0 && dir.Exists("OUT.TXT")) {
      EXPECT_EQ(dir.Read("OUT.TXT"), "apple\r\nfig\r\npear\r\n");
      EXPECT_EQ(dir.Read(input), text);
    } else {
      EXPECT_EQ(r.output, AbortTranscript("File not found: " + input));
      EXPECT_FALSE(dir.Exists("OUT.TXT"));
    }
    struct stat after {};
    ASSERT_EQ(stat((dir / input).c_str(), &after), 0);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  }
}

// A /proc file reports a size of 0 and reads its text (here the program's own
// /proc/self/comm, which has a write bit): it used to be sorted as an input of no records,
// exit 0 with an empty output. It is the failure report now, before any output is made and
// with an existing destination untouched.
TEST(JobspecInputFiles, AFileThatHoldsMoreThanItsSizeIsFailure100) {
  for (bool destinationExists : {false, true}) {
    SCOPED_TRACE(destinationExists ? "existing destination" : "new destination");
    TempDir dir;
    if (destinationExists) dir.Write("out.txt", "old\r\n");
    const auto r = RunIn(dir, {"/proc/self/comm", "out.txt", "LF"});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.output.rfind(test::Banner + "Runtime error 100 at ", 0), 0u) << r.output;
    EXPECT_EQ(dir.List(), destinationExists ? Names{"out.txt"} : Names{});
    if (destinationExists) {
      EXPECT_EQ(dir.Read("out.txt"), "old\r\n");
    }
  }
}

// A file that reports a size of 0 and cannot even be read there (the program's own
// /proc/self/mem: a read at offset 0 fails with EIO) used to pass the open's check as "nothing
// beyond its size": exit 0 and an empty output replacing the destination. The failed read is
// the failure report (30) before any output is made.
TEST(JobspecInputFiles, AnInputUnreadableAtItsSizeIsAFailureNotAnEmptySort) {
  TempDir dir;
  dir.Write("out.txt", "old\r\n");
  const auto r = RunIn(dir, {"/proc/self/mem", "out.txt", "LF"});
  EXPECT_EQ(r.exitCode, 30);
  EXPECT_EQ(r.output.rfind(test::Banner + "Runtime error 030 at ", 0), 0u) << r.output;
  EXPECT_EQ(dir.List(), Names{"out.txt"});
  EXPECT_EQ(dir.Read("out.txt"), "old\r\n");
}

// Records are read twice, the second time by position: an input that is not a regular file
// used to hang the run (a FIFO opened for reading and writing never reaches its end).
TEST(JobspecInputFiles, FifoOrDeviceInputIsError20NotAHang) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  for (const std::string& input : {std::string("pipe"), std::string("/dev/zero")}) {
    SCOPED_TRACE(input);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.timeoutSeconds = 20;
    const auto r = RunQuilvex({input, "out.txt"}, options);
    EXPECT_EQ(r.exitCode, 20);
    EXPECT_EQ(r.output, AbortTranscript("File not found: " + input));
  }
}

// An input of 4 GiB used to be error 26 (and a fixed-length one of 2 GiB). Only an input whose
// places do not fit the wide trailer's 6-byte locator, 256 TiB and more, is refused, when it
// is opened, for every record format. Such a (sparse) file needs a file system that holds it:
// a tmpfs in a private mount namespace, which the test needs root for.
TEST(JobspecInputFiles, InputOf256TiBIsError26) {
  for (const std::vector<std::string>& format : {std::vector<std::string>{}, {"100"}}) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "huge").c_str(), 0755), 0);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.shellPrefix =
        "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m quilvex huge && "
        "truncate -s 256T huge/big.txt && shift && "
        "exec \"$@\"' --";
    std::vector<std::string> args = {"huge/big.txt", "out.txt"};
    args.insert(args.end(), format.begin(), format.end());
    const auto r = RunQuilvex(args, options);
    if (r.exitCode != 26 && r.output.empty()) GTEST_SKIP() << "no private mount: " << r.errors;
    EXPECT_EQ(r.exitCode, 26);
    EXPECT_EQ(r.output, AbortTranscript("File too large: huge/big.txt"));
    EXPECT_EQ(dir.List(), (Names{"huge"}));
  }
}

TEST(JobspecInputFiles, PlainAndWildcardEntriesAreAllSorted) {
  TempDir dir;
  dir.Write("b.txt", "pear\r\n");
  dir.Write("A.TXT", "fig\r\n");
  dir.Write("c.dat", "apple\r\n");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  dir.Write("sub/d.txt", "kiwi\r\n");
  // c.dat twice: once plainly, once through the wildcard.
  const auto r = RunIn(dir, {"c.dat+*.txt+sub/*.TXT+?.dat+", "out.out"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(dir.Read("out.out"), "apple\r\napple\r\nfig\r\nkiwi\r\npear\r\n");
}

}  // namespace
}  // namespace quilvex
