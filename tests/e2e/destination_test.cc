// The destination at the edges of the machine: links followed to the real file (and never
// replaced themselves), links that lead to no nameable file, entries swapped while the run goes
// on, standard output as the destination (a pipe, a file, a deleted file, a terminal, a root of
// its own), a FIFO with a reader, the flush before the replacement and the hidden copy across
// file systems (a reader that leaves: reader_gone_test.cc). Every run gets its own
// descriptors; /dev entries are used only in a private mount namespace with a /dev of its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"
#include "terminal_support.h"

namespace quilvex {
namespace {

using test::Banner;
using test::TempDir;
using Names = std::vector<std::string>;

const std::string Unsorted = "pear\r\napple\r\nfig\r\n";
const std::string Sorted = "apple\r\nfig\r\npear\r\n";
const std::string OldDestination = "old contents\r\n";

bool IsLinkTo(const std::string& path, const std::string& target) {
  char text[4096];
  ssize_t n = readlink(path.c_str(), text, sizeof text);
  return n >= 0 && std::string(text, static_cast<size_t>(n)) == target;
}

Names ListDirectory(const std::string& path) {
  Names names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int OpenFile(const std::string& path, int flags = O_RDWR) {
  return open(path.c_str(), flags | O_CLOEXEC, 0644);
}

// A failure report right after the banner: the destination was refused before the sort.
void ExpectReportedAtTheStart(const test::RunResult& r, int failure) {
  EXPECT_EQ(r.exitCode, failure) << r.output;
  char start[40];
  snprintf(start, sizeof start, "Runtime error %03d at ", failure);
  EXPECT_EQ(r.output.rfind(Banner + start, 0), 0u) << r.output;
}

// ---- links ------------------------------------------------------------------------------

TEST(Destination, LinkedDestinationReplacesTheRealFileAndKeepsEveryLink) {
  struct LinkCase {
    std::string name, destination;
  };
  const LinkCase cases[] = {
      {"a chain of links", "second"},
      {"a link by absolute path", "absolute"},
      {"a magic link of an open descriptor", "/proc/self/fd/3"},
      {"a link to a magic link", "magic"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
    dir.Write("in.txt", Unsorted);
    dir.Write("store/real.txt", OldDestination, 0640);
    ASSERT_EQ(symlink("store/real.txt", (dir / "first").c_str()), 0);
    ASSERT_EQ(symlink("first", (dir / "second").c_str()), 0);
    ASSERT_EQ(symlink((dir / "store/real.txt").c_str(), (dir / "absolute").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/3", (dir / "magic").c_str()), 0);
    const int held = OpenFile(dir / "store/real.txt", O_RDONLY);
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", c.destination};
    run.descriptors = {{3, held}};
    const test::RunResult r = test::RunQuilvex(args, run);
    close(held);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, test::SuccessTranscript);
    EXPECT_EQ(dir.Read("store/real.txt"), Sorted);
    EXPECT_TRUE(IsLinkTo(dir / "first", "store/real.txt"));
    EXPECT_TRUE(IsLinkTo(dir / "second", "first"));
    EXPECT_TRUE(IsLinkTo(dir / "absolute", dir / "store/real.txt"));
    EXPECT_TRUE(IsLinkTo(dir / "magic", "/proc/self/fd/3"));
    struct stat info {};
    ASSERT_EQ(stat((dir / "store/real.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.List(), (Names{"absolute", "first", "in.txt", "magic", "second", "store"}));
  }
}

TEST(Destination, LinkToNoNameableFileEndsBeforeAnythingIsReplaced) {
  struct NamelessCase {
    std::string name, destination;
    int exitCode;  // 30: refused as the output file is created; 2: the failure report
  };
  const NamelessCase cases[] = {
      {"a dangling link", "dangling", 30},
      {"a chain ending in a dangling link", "toDangling", 30},
      {"a deleted file's descriptor", "/proc/self/fd/3", 2},
      {"a link to a deleted file's descriptor", "magic", 2},
      // The text of the magic link, "<path> (deleted)", names another file here.
      {"a deleted file whose link text names a file", "/proc/self/fd/4", 2},
  };
  for (const NamelessCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    ASSERT_EQ(symlink("nowhere.txt", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("dangling", (dir / "toDangling").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/3", (dir / "magic").c_str()), 0);
    dir.Write("gone.txt", OldDestination);
    dir.Write("decoy.txt", OldDestination);
    const int gone = OpenFile(dir / "gone.txt");
    const int decoyed = OpenFile(dir / "decoy.txt");
    ASSERT_EQ(unlink((dir / "gone.txt").c_str()), 0);
    ASSERT_EQ(unlink((dir / "decoy.txt").c_str()), 0);
    dir.Write("decoy.txt (deleted)", "bystander\r\n");
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", c.destination};
    run.descriptors = {{3, gone}, {4, decoyed}};
    const test::RunResult r = test::RunQuilvex(args, run);
    if (c.exitCode == 30) {
      EXPECT_EQ(r.exitCode, 30);
      EXPECT_EQ(r.output, test::AbortTranscript("Invalid output file " + c.destination));
    } else {
      ExpectReportedAtTheStart(r, c.exitCode);
    }
    EXPECT_EQ(dir.Read("decoy.txt (deleted)"), "bystander\r\n");
    EXPECT_TRUE(IsLinkTo(dir / "dangling", "nowhere.txt"));
    EXPECT_EQ(dir.List(),
              (Names{"dangling", "decoy.txt (deleted)", "in.txt", "magic", "toDangling"}));
    char bytes[64] = {};
    EXPECT_EQ(pread(gone, bytes, sizeof bytes, 0), ssize_t(OldDestination.size()));
    close(gone);
    close(decoyed);
  }
}

TEST(Destination, NoEntryIsCreatedOrReplacedInDevOrProc) {
  // A new name in /proc, and a regular file of /proc, which may be written but never replaced.
  struct SystemCase {
    std::string destination;
    int exitCode;
  };
  const SystemCase cases[] = {
      {"/proc/self/quilvex-new.txt", 30},
      {"/proc/sys/kernel/hostname", 5},
  };
  for (const SystemCase& c : cases) {
    SCOPED_TRACE(c.destination);
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", c.destination};
    const test::RunResult r = test::RunQuilvex(args, run);
    if (c.exitCode == 30) {
      EXPECT_EQ(r.output, test::AbortTranscript("Invalid output file " + c.destination));
    } else {
      ExpectReportedAtTheStart(r, c.exitCode);
    }
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(dir.List(), Names{"in.txt"});
  }
}

#ifdef QUILVEX_FAULTINJECT_PATH
// The run stops right after the destination was looked at, before "$Sorted.Out" is created:
// the destination's name is then changed under it, for the whole sort.
TEST(Destination, EntryChangedDuringTheRunIsReplacedAndNothingPlantedIsFollowed) {
  struct SwapCase {
    std::string name, destination;
    std::function<void(const TempDir&)> swap;
    std::string replaced;  // the file that holds the output afterwards
    Names left;
  };
  const SwapCase cases[] = {
      {"the destination swapped for a link to another file", "out.txt",
       [](const TempDir& d) {
         unlink((d / "out.txt").c_str());
         symlink("victim.txt", (d / "out.txt").c_str());
       },
       "out.txt", Names{"in.txt", "out.txt", "store", "victim.txt"}},
      {"a new file moved over the destination", "out.txt",
       [](const TempDir& d) { rename((d / "victim.txt").c_str(), (d / "out.txt").c_str()); },
       "out.txt", Names{"in.txt", "out.txt", "store"}},
      {"the destination removed", "out.txt",
       [](const TempDir& d) { unlink((d / "out.txt").c_str()); }, "out.txt",
       Names{"in.txt", "out.txt", "store", "victim.txt"}},
      {"the link to the destination's directory pointed elsewhere", "dir/out.txt",
       [](const TempDir& d) {
         unlink((d / "dir").c_str());
         symlink(".", (d / "dir").c_str());
       },
       "store/out.txt", Names{"dir", "in.txt", "out.txt", "store", "victim.txt"}},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    dir.Write("out.txt", OldDestination);
    dir.Write("victim.txt", "precious\r\n");
    ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
    dir.Write("store/out.txt", OldDestination);
    ASSERT_EQ(symlink("store", (dir / "dir").c_str()), 0);
    if (c.destination == "out.txt") unlink((dir / "dir").c_str());
    int stops = 0;
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", c.destination};
    run.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                       {"QUILVEX_STOP_BEFORE_OPEN", "$Sorted.Out"}};
    run.whenStopped = [&](pid_t) {
      ++stops;
      c.swap(dir);
    };
    const test::RunResult r = test::RunQuilvex(args, run);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, test::SuccessTranscript);
    EXPECT_EQ(dir.Read(c.replaced), Sorted);
    struct stat info {};
    ASSERT_EQ(lstat((dir / c.replaced).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    if (dir.Exists("victim.txt")) {
      EXPECT_EQ(dir.Read("victim.txt"), "precious\r\n");
    }
    if (c.replaced != "out.txt") {
      EXPECT_EQ(dir.Read("out.txt"), OldDestination);
    }
    EXPECT_EQ(dir.List(), c.left);
  }
}

// A file created after the old destination was removed may get its inode number back; while
// the run holds the destination, no file can, and no run file is taken for the destination
// (today's symptom was error 11 in pass 2).
TEST(Destination, RecycledInodeOfAReplacedDestinationIsNoProtectedFile) {
  TempDir dir;
  // Nine run files of 65,528 one-byte keys: pass 2 creates "$SortKey.10" in its intermediate
  // merge; the destination is replaced just before that.
  const std::string text = test::reliability::CrLfLines(560000);
  dir.Write("data.txt", text);
  dir.Write("out.txt", OldDestination);
  dir.Write("new.txt", "edited\r\n");
  test::RunOptions run;
  run.standardInputFromNull = true;
  run.workingDirectory = dir.path();
  const std::vector<std::string> args = {"data.txt", "out.txt", "CRLF", "1(1)"};
  run.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                     {"QUILVEX_STOP_BEFORE_OPEN", "$SortKey.10"}};
  run.whenStopped = [&](pid_t) { rename((dir / "new.txt").c_str(), (dir / "out.txt").c_str()); };
  const test::RunResult r = test::RunQuilvex(args, run);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, test::SuccessTranscript);
  EXPECT_TRUE(dir.Read("out.txt") == test::reliability::StableSortLines(text, "\r\n", 0, 1));
  EXPECT_EQ(dir.List(), (Names{"data.txt", "out.txt"}));
}

// Sorts Unsorted over an existing out.txt in `dir` under the fault library's `faults`.
test::RunResult SortOverOldDestination(TempDir& dir, const std::string& faults) {
  dir.Write("in.txt", Unsorted);
  dir.Write("out.txt", OldDestination);
  test::RunOptions run;
  run.standardInputFromNull = true;
  run.workingDirectory = dir.path();
  run.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH}, {"QUILVEX_FAULT", faults}};
  return test::RunQuilvex({"in.txt", "out.txt"}, run);
}

// Removing the flush before the rename would let a crash after it leave an empty destination.
TEST(Destination, FailedFlushBeforeTheReplacementLeavesTheDestination) {
  struct FlushCase {
    std::string name, faults;
  };
  const FlushCase cases[] = {
      {"the temporary output's flush", "fsync:1:EIO"},
      {"the flush of the copy across file systems", "rename:1:EXDEV,fsync:2:EIO"},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const test::RunResult r = SortOverOldDestination(dir, c.faults);
    EXPECT_EQ(r.exitCode, 29) << r.output;
    EXPECT_EQ(test::reliability::LastLine(r.output).rfind("Runtime error 029 at ", 0), 0u);
    EXPECT_EQ(dir.Read("out.txt"), OldDestination);
    EXPECT_EQ(dir.Read("$Sorted.Out"), Sorted);
    EXPECT_EQ(dir.List(), (Names{"$Sorted.Out", "in.txt", "out.txt"}));
  }
}

// A file system that cannot flush (EINVAL) or is mounted read-only for the flush (EROFS) has
// nothing to flush: the replacement goes on as after a flush, both in place and across file
// systems, and leaves the sorted destination alone.
TEST(Destination, AFlushTheFileSystemRefusesIsNoFailure) {
  struct RefusedFlush {
    std::string name, faults;
  };
  const RefusedFlush cases[] = {
      {"the temporary output's flush, EINVAL", "fsync:1:EINVAL"},
      {"the temporary output's flush, EROFS", "fsync:1:EROFS"},
      {"the flush of the copy across file systems, EINVAL", "rename:1:EXDEV,fsync:2:EINVAL"},
      {"the flush of the copy across file systems, EROFS", "rename:1:EXDEV,fsync:2:EROFS"},
  };
  for (const RefusedFlush& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const test::RunResult r = SortOverOldDestination(dir, c.faults);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, test::SuccessTranscript);
    EXPECT_EQ(dir.Read("out.txt"), Sorted);
    EXPECT_EQ(dir.List(), (Names{"in.txt", "out.txt"}));
  }
}

// Another file put under the temporary name in the moment between the run's last look at it and
// the rename (here: while the run is stopped at that rename) once went in as the destination with
// exit 0. The entry is looked at again after the rename: what stands there is not the run's own
// output, and the run ends with failure 5 instead of reporting success.
TEST(Destination, FileSwappedInJustBeforeTheRenameIsNeverReportedAsTheOutput) {
  struct SwapCase {
    std::string name, faults;
    std::function<void(const TempDir&)> swap;
  };
  auto hiddenCopy = [](const TempDir& dir) {
    for (const std::string& name : dir.List()) {
      if (name.rfind(".Quilvex-", 0) == 0) return dir / name;
    }
    return std::string();
  };
  const SwapCase cases[] = {
      {"$Sorted.Out replaced by another file", "rename:1:STOP",
       [](const TempDir& dir) {
         dir.Write("new.txt", "NEW\r\n");
         rename((dir / "new.txt").c_str(), (dir / "$Sorted.Out").c_str());
       }},
      {"$Sorted.Out replaced by a link", "rename:1:STOP",
       [](const TempDir& dir) {
         unlink((dir / "$Sorted.Out").c_str());
         symlink("victim.txt", (dir / "$Sorted.Out").c_str());
       }},
      {"the copy across file systems replaced", "rename:1:EXDEV,rename:2:STOP",
       [&](const TempDir& dir) {
         dir.Write("new.txt", "NEW\r\n");
         rename((dir / "new.txt").c_str(), hiddenCopy(dir).c_str());
       }},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    dir.Write("out.txt", OldDestination);
    dir.Write("victim.txt", "victim\r\n");
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", "out.txt"};
    run.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH}, {"QUILVEX_FAULT", c.faults}};
    run.whenStopped = [&](pid_t) { c.swap(dir); };
    const test::RunResult r = test::RunQuilvex(args, run);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_EQ(test::reliability::LastLine(r.output).rfind("Runtime error 005 at ", 0), 0u)
        << r.output;
    EXPECT_EQ(dir.Read("victim.txt"), "victim\r\n");
  }
}

TEST(Destination, TerminatingSignalDuringTheCopyAcrossFileSystemsRemovesTheCopy) {
  for (int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    dir.Write("out.txt", OldDestination);
    // Stopped at the copy's flush: the copy is complete, its rename still to come.
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", "out.txt"};
    run.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                       {"QUILVEX_FAULT", "rename:1:EXDEV,fsync:2:STOP"}};
    run.whenStopped = [&](pid_t pid) { kill(pid, signal); };
    const test::RunResult r = test::RunQuilvex(args, run);
    EXPECT_EQ(r.signal, signal) << r.output;
    EXPECT_EQ(dir.Read("out.txt"), OldDestination);
    EXPECT_EQ(dir.List(), (Names{"$Sorted.Out", "in.txt", "out.txt"}));
  }
}
#endif

// ---- standard output ----------------------------------------------------------------------

TEST(Destination, StandardOutputGetsTheRecordsAndStandardErrorTheConsole) {
  struct OutputCase {
    std::string name;
    std::string destination;
    std::string kind;  // "pipe", "file", "appended", "deleted"
  };
  const OutputCase cases[] = {
      {"a pipe", "/proc/self/fd/1", "pipe"},
      {"a file", "/proc/self/fd/1", "file"},
      {"a file by its own name", "cap.txt", "file"},
      {"a file by a link to it", "link", "file"},
      {"a file opened to append", "/proc/self/fd/1", "appended"},
      {"a deleted file", "/proc/self/fd/1", "deleted"},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, scratch;
    dir.Write("in.txt", Unsorted);
    dir.Write("cap.txt", c.kind == "appended" ? "before\n" : "");
    ASSERT_EQ(symlink("cap.txt", (dir / "link").c_str()), 0);
    int out = -1;
    if (c.kind != "pipe") {
      out = OpenFile(dir / "cap.txt", O_RDWR | (c.kind == "appended" ? O_APPEND : 0));
      ASSERT_GE(out, 0);
      if (c.kind == "deleted") {
        ASSERT_EQ(unlink((dir / "cap.txt").c_str()), 0);
      }
    }
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", c.destination};
    run.standardOutput = out;
    const test::RunResult r = test::RunQuilvex(args, run);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, test::SuccessTranscript);
    std::string records = r.output;
    if (out >= 0) {
      char buffer[256];
      ssize_t n = pread(out, buffer, sizeof buffer, 0);
      records.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      close(out);
    }
    EXPECT_EQ(records, (c.kind == "appended" ? "before\n" : "") + Sorted);
    Names left = {"in.txt", "link"};
    if (c.kind != "deleted") left = {"cap.txt", "in.txt", "link"};
    EXPECT_EQ(dir.List(), left) << "no temporary output, nothing renamed";
  }
}

// From a settings file the destination is known only after the banner: the banner and the
// echo lines go to standard error all the same.
TEST(Destination, StandardOutputFromASettingsFileSendsTheWholeConsoleToStandardError) {
  TempDir dir;
  dir.Write("in.txt", Unsorted);
  dir.Write("job.qvs",
            "REM INPUT   in.txt\r\nREM OUTPUT  /proc/self/fd/1\r\nQUILVEX %1 %2 CRLF\r\n");
  test::RunOptions run;
  run.standardInputFromNull = true;
  run.workingDirectory = dir.path();
  const std::vector<std::string> args = {"job"};
  const test::RunResult r = test::RunQuilvex(args, run);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, Sorted);
  EXPECT_EQ(r.errors, Banner +
                          "Input File:  IN.txt\n"
                          "Output File: /Proc/self/fd/1\n"
                          "Format:      CRLF\n"
                          "Key(s):      \n"
                          "Pass 1: Input and Sorting: First pass complete. \n"
                          "Pass 2: Output sorted data: Second pass complete.\n"
                          "Quilvex Complete.\n");
}

// Standard output open on an input is refused before anything is written: from its start it
// would destroy records still to be fetched, and appended to, the input would change under the
// run (its change check would end the run with failure 100 after the records went out).
TEST(Destination, StandardOutputOnAnInputIsRefusedEvenWhenItAppends) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "appending" : "from the start");
    TempDir dir;
    dir.Write("in.txt", Unsorted);
    const int out = OpenFile(dir / "in.txt", O_RDWR | (append ? O_APPEND : 0));
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = dir.path();
    const std::vector<std::string> args = {"in.txt", "/proc/self/fd/1"};
    run.standardOutput = out;
    const test::RunResult r = test::RunQuilvex(args, run);
    close(out);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.errors, test::AbortTranscript("Invalid output file /proc/self/fd/1"));
    EXPECT_EQ(dir.Read("in.txt"), Unsorted);
    EXPECT_EQ(dir.List(), Names{"in.txt"});
  }
}

TEST(Destination, StandardOutputOnATerminalGetsTheRecordsAndTheConsoleGoesToStandardError) {
  TempDir dir, scratch;
  dir.Write("in.txt", Unsorted);
  const test::TerminalOutcome t = test::RunOnTerminal(dir.path(), {"in.txt", "/proc/self/fd/1"},
                                                      test::Typing(""), scratch / "errors");
  EXPECT_EQ(t.exitCode, 0) << t.output;
  // The terminal turns each line feed into CR LF; nothing but the records reach it.
  EXPECT_EQ(t.output, "apple\r\r\nfig\r\r\npear\r\r\n");
  EXPECT_EQ(test::ReadFileBytes(scratch / "errors"), test::SuccessTranscript);
  EXPECT_EQ(dir.List(), Names{"in.txt"});
}

TEST(Destination, FifoWithAReaderGetsEveryRecord) {
  TempDir dir;
  dir.Write("in.txt", Unsorted);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] {
    int fd = open((dir / "fifo").c_str(), O_RDONLY | O_CLOEXEC);
    char bytes[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, bytes, sizeof bytes)) > 0) received.append(bytes, n);
    if (fd >= 0) close(fd);
  });
  test::RunOptions run;
  run.standardInputFromNull = true;
  run.workingDirectory = dir.path();
  const std::vector<std::string> args = {"in.txt", "fifo"};
  const test::RunResult r = test::RunQuilvex(args, run);
  reader.join();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, test::SuccessTranscript);
  EXPECT_EQ(received, Sorted);
}

// ---- a root of its own ----------------------------------------------------------------------

// In a private mount namespace: a root with its own /dev (stdout and fd links, as a system
// has them), /proc, and the system's libraries; the program runs chrooted in it, with
// descriptors open on files outside that root.
// With `ownDevices`, the root's /dev is a tmpfs of its own (gone with the namespace), holding a
// regular file "plain", and /mnt/devalias is that same /dev by a bind mount.
bool EnterRoot(const std::string& root, bool ownDevices = false) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (ownDevices) {
    const std::string devices = root + "/dev", alias = root + "/mnt/devalias";
    if (mount("tmpfs", devices.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
    test::WriteFileBytes(devices + "/plain", OldDestination);
    if (mkdir((root + "/mnt").c_str(), 0755) != 0 || mkdir(alias.c_str(), 0755) != 0 ||
        mount(devices.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
  }
  for (const char* system : {"/usr", "/lib", "/lib64", "/bin"}) {
    struct stat info {};
    if (lstat(system, &info) != 0) continue;
    const std::string inside = root + system;
    if (S_ISLNK(info.st_mode)) {
      char text[4096];
      ssize_t n = readlink(system, text, sizeof text - 1);
      if (n < 0) return false;
      text[n] = '\0';
      if (symlink(text, inside.c_str()) != 0) return false;
    } else if (mkdir(inside.c_str(), 0755) != 0 ||
               mount(system, inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return false;
    }
  }
  const std::string program = root + "/QuilvexC";
  int placeholder = open(program.c_str(), O_WRONLY | O_CREAT, 0755);
  if (placeholder < 0) return false;
  close(placeholder);
  if (mount(test::QuilvexPath().c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return false;
  }
  if (mkdir((root + "/proc").c_str(), 0555) != 0 ||
      mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0) {
    return false;
  }
  return chroot(root.c_str()) == 0;
}

TEST(Destination, OwnRootWithDescriptorsOnFilesOutsideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a root of its own needs root";
  struct RootCase {
    std::string name, destination;
  };
  const RootCase cases[] = {
      {"standard output outside the root", "/dev/stdout"},
      {"standard output by its descriptor", "/dev/fd/1"},
      {"another descriptor outside the root", "/dev/fd/3"},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside;
    const std::string root = outside / "root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/job").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/proc/self/fd/1", (root + "/dev/stdout").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd", (root + "/dev/fd").c_str()), 0);
    test::WriteFileBytes(root + "/job/in.txt", Unsorted);
    outside.Write("cap.txt", "");
    outside.Write("other.txt", OldDestination);
    const int cap = OpenFile(outside / "cap.txt", O_WRONLY);
    const int other = OpenFile(outside / "other.txt");
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = "/job";
    const std::vector<std::string> args = {"in.txt", c.destination};
    run.program = "/QuilvexC";
    run.standardOutput = cap;
    run.descriptors = {{3, other}};
    run.inChild = [&] { return EnterRoot(root); };
    const test::RunResult r = test::RunQuilvex(args, run);
    close(cap);
    close(other);
    if (r.exitCode == 198) GTEST_SKIP() << "no private mount namespace here";
    if (c.destination == "/dev/fd/3") {
      // Its link names nothing in this root: refused before the sort.
      EXPECT_EQ(test::ReadFileBytes(outside / "cap.txt").rfind(Banner + "Runtime error 002 at ", 0),
                0u);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(outside.Read("other.txt"), OldDestination);
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.errors;
      EXPECT_EQ(r.errors, test::SuccessTranscript);
      EXPECT_EQ(outside.Read("cap.txt"), Sorted);
    }
    EXPECT_TRUE(IsLinkTo(root + "/dev/stdout", "/proc/self/fd/1"));
    EXPECT_TRUE(IsLinkTo(root + "/dev/fd", "/proc/self/fd"));
    EXPECT_EQ(ListDirectory(root + "/dev"), (Names{"fd", "stdout"}));
    EXPECT_EQ(ListDirectory(root + "/job"), Names{"in.txt"});
  }
}

// The same /dev reached through a bind mount (a root's /dev bound elsewhere) used to be taken
// for an ordinary directory: a new entry was created in it, an existing regular file replaced.
// /dev is known by its file system as well as by its path.
TEST(Destination, DevReachedThroughABindMountIsStillDev) {
  if (geteuid() != 0) GTEST_SKIP() << "a root of its own needs root";
  struct AliasCase {
    std::string destination;
    int exitCode;
  };
  const AliasCase cases[] = {{"/mnt/devalias/newentry", 30}, {"/mnt/devalias/plain", 5}};
  for (const AliasCase& c : cases) {
    SCOPED_TRACE(c.destination);
    TempDir outside;
    const std::string root = outside / "root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/job").c_str(), 0755), 0);
    test::WriteFileBytes(root + "/job/in.txt", Unsorted);
    test::RunOptions run;
    run.standardInputFromNull = true;
    run.workingDirectory = "/job";
    const std::vector<std::string> args = {"in.txt", c.destination};
    run.program = "/QuilvexC";
    run.inChild = [&] { return EnterRoot(root, true); };
    const test::RunResult r = test::RunQuilvex(args, run);
    if (r.exitCode == 198) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.exitCode == 30) {
      EXPECT_EQ(r.output, test::AbortTranscript("Invalid output file " + c.destination));
    } else {
      ExpectReportedAtTheStart(r, c.exitCode);
    }
    EXPECT_EQ(ListDirectory(root + "/job"), Names{"in.txt"});
  }
}

}  // namespace
}  // namespace quilvex
