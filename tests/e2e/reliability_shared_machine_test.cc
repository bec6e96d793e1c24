// A shared machine: other runs in the same directory, run files and inputs that others change
// while a run goes on, names that lead to the run's own temporary files, and standard output
// closed. Whatever happens, the promise holds: exit 0 only with the right output, otherwise
// the failure report or an abort, an existing destination and every file that is not the
// run's own left as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"
#include "support/under_sanitizer.h"

namespace quilvex::test::reliability {
namespace {

using Names = std::vector<std::string>;

// Holds the lock a run takes on its current directory.
class DirectoryLockHolder {
 public:
  explicit DirectoryLockHolder(const std::string& directory)
      : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) Release();
  }
  ~DirectoryLockHolder() { Release(); }
  bool held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// ---- runs in one directory ---------------------------------------------------------------

// Runs started together in one directory, each with its own input and destination (a new
// one, an existing one, the input itself), share the names of their temporary files: each
// must wait for the other and end as if it had run alone.
TEST(ReliabilitySharedDirectory, ConcurrentRunsInOneDirectoryAllSucceed) {
  struct Job {
    std::string input, destination;
    bool destinationExists;
  };
  const std::vector<Job> all = {
      {"a.txt", "a-sorted.txt", false}, {"b.txt", "b-sorted.txt", true}, {"c.txt", "c.txt", true}};
  for (size_t runs : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    TempDir dir;
    std::vector<std::string> texts, expected;
    Names files;
    for (size_t i = 0; i < runs; ++i) {
      texts.push_back(CrLfLines(200000, uint32_t(10 + i)));  // four run files each
      expected.push_back(StableSortLines(texts[i], "\r\n", 0, 1));
      dir.Write(all[i].input, texts[i]);
      if (all[i].destinationExists && all[i].destination != all[i].input) {
        dir.Write(all[i].destination, "old\r\n");
      }
      files.push_back(all[i].input);
      if (all[i].destination != all[i].input) files.push_back(all[i].destination);
    }
    std::vector<Outcome> outcomes(runs);
    std::vector<std::unique_ptr<TempDir>> scratch;
    for (size_t i = 0; i < runs; ++i) scratch.push_back(std::make_unique<TempDir>());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs; ++i) {
      threads.emplace_back([&, i] {
        outcomes[i] = RunIsolated(dir.path(), scratch[i]->path(),
                                  {all[i].input, all[i].destination, "", "1(1)"}, {});
      });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < runs; ++i) {
      EXPECT_EQ(outcomes[i].exitCode, 0) << all[i].input << "\n" << outcomes[i].output;
      EXPECT_EQ(outcomes[i].output, SuccessTranscript) << all[i].input;
      EXPECT_TRUE(dir.Read(all[i].destination) == expected[i]) << all[i].destination;
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.List(), files) << "temporary files left behind";
  }
}

// A run waits while another holds its directory: a break key then ends it as a break outside
// the sort does, before it has created anything; once the lock is released it runs as usual.
// A run in another directory does not wait at all.
TEST(ReliabilitySharedDirectory, ARunWaitsForTheDirectoryAndABreakEndsTheWait) {
  enum class Then { Break, Release, Nothing };
  struct Case {
    const char* name;
    bool sameDirectory;
    Then then;
    int exitCode;
    std::string transcript;
  };
  const Case cases[] = {
      {"break while waiting", true, Then::Break, 255, test::Banner + "^C\n"},
      {"lock released", true, Then::Release, 0, SuccessTranscript},
      {"another directory", false, Then::Nothing, 0, SuccessTranscript},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, other;
    const std::string text = CrLfLines(5000);
    dir.Write("in.txt", text);
    DirectoryLockHolder holder(c.sameDirectory ? dir.path() : other.path());
    ASSERT_TRUE(holder.held());
    bool waited = false;
    RunOptions options;
    options.workingDirectory = dir.path();
    options.timeoutSeconds = 30;
    options.whileRunning = [&](int pid) {
      if (c.then == Then::Nothing) return;
      // Blocked in the lock: sleeping in flock, before the destination (which comes after it).
      waited = test::WaitUntilBlockedIn(pid, SYS_flock) && !dir.Exists("out.txt");
      if (c.then == Then::Break) kill(pid, SIGINT);
      if (c.then == Then::Release) holder.Release();
    };
    const RunResult r = RunQuilvex({"in.txt", "out.txt", "", "1(1)"}, options);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output, c.transcript);
    if (c.then != Then::Nothing) {
      EXPECT_TRUE(waited) << "the run did not wait for the lock";
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(dir.Read("out.txt"), StableSortLines(text, "\r\n", 0, 1));
    }
    EXPECT_EQ(dir.List(), c.exitCode == 0 ? (Names{"in.txt", "out.txt"}) : (Names{"in.txt"}));
  }
}

// A directory this user may write but not read (mode 0300) cannot be locked: a run there
// used to go on without the lock, and a second run rewrote the first one's run files, which
// then ended with exit 0 and a wrong output. Such a run now ends with the failure report (5)
// before it opens or creates anything; in a directory it may read, it runs as usual.
TEST(ReliabilitySharedDirectory, ADirectoryThatCannotBeLockedIsFailure5) {
  struct Case {
    unsigned mode;
    int exitCode;
  };
  for (const Case& c : {Case{0300, 5}, Case{0700, 0}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const std::string text = CrLfLines(5000);
    dir.Write("in.txt", text);
    dir.Write("dest.txt", "old\r\n");
    if (geteuid() == 0) {
      // The files become the user's who runs the program.
      const passwd* nobody = getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      for (const char* name : {"in.txt", "dest.txt"}) {
        ASSERT_EQ(chown((dir / name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
    }
    ASSERT_EQ(chmod(dir.path().c_str(), c.mode), 0);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.unprivileged = true;  // root reads any directory
    const RunResult r = RunQuilvex({"in.txt", "dest.txt", "", "1(1)"}, options);
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.exitCode == 0) {
      EXPECT_EQ(r.output, SuccessTranscript);
      EXPECT_TRUE(dir.Read("dest.txt") == StableSortLines(text, "\r\n", 0, 1));
    } else {
      EXPECT_EQ(r.output.rfind(test::Banner + "Runtime error 005 at ", 0), 0u) << r.output;
      EXPECT_TRUE(dir.Read("dest.txt") == "old\r\n");
    }
    EXPECT_EQ(dir.List(), (Names{"dest.txt", "in.txt"}));
  }
}

// ---- run files changed under the run ----------------------------------------------------

// Nine run files: 1..8 merge into 10 (pass 2 has begun once it exists), then 9 and 10.
constexpr size_t NineRunLines = 560000;

// A file of the run replaced under its name once it has been written: by a link to a file
// outside, by a copy of itself (another file under its name), by a hard link to a file
// outside. Run file 1 while pass 1 goes on (run file 3 exists), run file 9 in pass 2 (run file
// 10 exists), "$Sorted.Out" while the final merge writes it. The run never reads, empties,
// renames or erases anything but the file it wrote, and the destination keeps its bytes.
TEST(ReliabilityRunFiles, AFileOfTheRunSwappedAfterItWasWrittenIsNeverUsed) {
  enum class Swap { SymbolicLink, Copy, HardLink };
  struct Case {
    const char* marker;  // the swap comes once this exists (and holds a byte)
    const char* swapped;
    Swap swap;
  };
  const Case cases[] = {
      {"$SortKey.3", "$SortKey.1", Swap::SymbolicLink},
      {"$SortKey.3", "$SortKey.1", Swap::Copy},
      {"$SortKey.3", "$SortKey.1", Swap::HardLink},
      {"$SortKey.10", "$SortKey.9", Swap::SymbolicLink},
      {"$Sorted.Out", "$Sorted.Out", Swap::SymbolicLink},
      {"$Sorted.Out", "$Sorted.Out", Swap::Copy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.swapped) + " " + std::to_string(int(c.swap)));
    // On a busy machine the run can be over before the test sees the marker: that run proves
    // nothing either way, and the case is run again (a few times at most).
    for (int attempt = 1; attempt <= 5; ++attempt) {
      TempDir dir, outside;
      const std::string text = CrLfLines(NineRunLines);
      dir.Write("data.txt", text);
      dir.Write("dest.txt", "old\r\n");
      outside.Write("victim", "precious\n");
      struct stat victimBefore {};
      ASSERT_EQ(stat((outside / "victim").c_str(), &victimBefore), 0);
      bool swapped = false;
      RunOptions options;
      options.workingDirectory = dir.path();
      options.whileRunning = [&](int pid) {
        if (!WaitForFile(dir / c.marker, pid, 1)) return;
        // The run waits while its file is swapped.
        kill(pid, SIGSTOP);
        struct Continue {
          int pid;
          ~Continue() { kill(pid, SIGCONT); }
        } continueAfterwards{pid};
        const std::string name = dir / c.swapped;
        if (c.swap == Swap::Copy) {
          WriteFileBytes(dir / "copy", ReadFileBytes(name));
          swapped = rename((dir / "copy").c_str(), name.c_str()) == 0;
        } else {
          unlink(name.c_str());
          const std::string victim = outside / "victim";
          swapped = (c.swap == Swap::SymbolicLink ? symlink(victim.c_str(), name.c_str())
                                                  : link(victim.c_str(), name.c_str())) == 0;
        }
      };
      Outcome out = RunQuilvex({"data.txt", "dest.txt", "", "1(1)"}, options);
      if (!swapped && attempt < 5) continue;
      ASSERT_TRUE(swapped) << c.marker << " was not seen in five runs";
      EXPECT_EQ(outside.Read("victim"), "precious\n");
      struct stat victimAfter {};
      ASSERT_EQ(stat((outside / "victim").c_str(), &victimAfter), 0);
      EXPECT_EQ(victimAfter.st_mode, victimBefore.st_mode) << "the outside file's mode changed";
      Expectation e;
      e.filesBefore = {{"data.txt", text}, {"dest.txt", "old\r\n"}};
      e.destination = "dest.txt";
      e.allowedFailureCodes = {5};
      EXPECT_EQ(CheckPromise(out, dir.path(), e), "");
      EXPECT_EQ(out.exitCode, 5) << out.output;
      break;
    }
  }
}

// Run file 9 changed in place while run files 1..8 are merged, before the final merge reads
// it: cut to whole key records, cut to a partial one, overwritten with garbage, overwritten
// with key records that name bytes beyond the input, overwritten with valid key records of the
// same size (its first one again and again, as another run writing its own keys under the
// name would leave it). Run file 10 overwritten so while the final merge reads it. None of it
// may be merged as keys: the valid key records used to give exit 0 with a wrong output.
TEST(ReliabilityRunFiles, ARunFileCutOrOverwrittenBetweenThePassesIsAFailure) {
  enum class Damage { HalfCut, PartialRecord, Garbage, LocatorsBeyondTheInput, OtherValidKeys };
  struct Case {
    Damage damage;
    const char* marker;  // the damage comes once this holds `markerSize` bytes
    uint64_t markerSize;
    const char* damaged;
  };
  const Case cases[] = {
      {Damage::HalfCut, "$SortKey.10", 0, "$SortKey.9"},
      {Damage::PartialRecord, "$SortKey.10", 0, "$SortKey.9"},
      {Damage::Garbage, "$SortKey.10", 0, "$SortKey.9"},
      {Damage::LocatorsBeyondTheInput, "$SortKey.10", 0, "$SortKey.9"},
      {Damage::OtherValidKeys, "$SortKey.10", 0, "$SortKey.9"},
      {Damage::OtherValidKeys, "$Sorted.Out", 1, "$SortKey.10"},
  };
  for (const Case& c : cases) {
    const Damage damage = c.damage;
    SCOPED_TRACE(std::to_string(int(damage)) + " " + c.damaged);
    // On a busy machine the run can be over before the test sees the marker: that run proves
    // nothing either way, and the case is run again (a few times at most).
    for (int attempt = 1; attempt <= 5; ++attempt) {
      TempDir dir;
      const std::string text = CrLfLines(NineRunLines);
      dir.Write("data.txt", text);
      dir.Write("dest.txt", "old\r\n");
      bool damaged = false;
      RunOptions options;
      options.workingDirectory = dir.path();
      options.whileRunning = [&](int pid) {
        if (!WaitForFile(dir / c.marker, pid, c.markerSize)) return;
        // The run waits while its file is damaged (the final merge would be over before).
        kill(pid, SIGSTOP);
        struct Continue {
          int pid;
          ~Continue() { kill(pid, SIGCONT); }
        } continueAfterwards{pid};
        const std::string runFile = dir / c.damaged;
        struct stat info {};
        if (stat(runFile.c_str(), &info) != 0) return;
        const off_t size = info.st_size;  // whole key records of 8 bytes
        if (damage == Damage::HalfCut || damage == Damage::PartialRecord) {
          damaged =
              truncate(runFile.c_str(), damage == Damage::HalfCut ? size / 16 * 8 : size - 3) == 0;
          return;
        }
        std::string bytes(size_t(size), '\xFF');
        if (damage == Damage::LocatorsBeyondTheInput) {
          // key 'A', file 1, locator 0x7FFFFFFF, length 9: a valid index, an impossible place
          const std::string record("A\x01\x7F\xFF\xFF\xFF\x09\x00", 8);
          for (size_t i = 0; i + 8 <= bytes.size(); i += 8) bytes.replace(i, 8, record);
        }
        if (damage == Damage::OtherValidKeys) {
          const std::string first = ReadFileBytes(runFile).substr(0, 8);
          for (size_t i = 0; i + 8 <= bytes.size(); i += 8) bytes.replace(i, 8, first);
        }
        const int fd = open(runFile.c_str(), O_WRONLY);  // the same file, changed in place
        damaged = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
        if (fd >= 0) close(fd);
      };
      Outcome out = RunQuilvex({"data.txt", "dest.txt", "", "1(1)"}, options);
      if (!damaged && attempt < 5) continue;
      ASSERT_TRUE(damaged) << c.marker << " was not seen in five runs";
      Expectation e;
      e.filesBefore = {{"data.txt", text}, {"dest.txt", "old\r\n"}};
      e.destination = "dest.txt";
      e.allowedFailureCodes = {100};
      EXPECT_EQ(CheckPromise(out, dir.path(), e), "");
      EXPECT_EQ(out.exitCode, 100) << out.output;
      break;
    }
  }
}

// ---- inputs changed under the run -------------------------------------------------------

// Once the final merge has written 1 MiB (the input is mapped by then, unless an address-space
// limit keeps it from being mapped), the input is cut to half its size, appended to, or
// rewritten in place with other lines of the same size. Each is a write to the input after its
// open, and ends the run with the failure report before the destination is touched: never a
// signal death, a stale output, or (the fault of a rewrite at the same size) exit 0 with the
// new lines in the old lines' order.
TEST(ReliabilityInputs, AnInputCutAppendedToOrRewrittenDuringTheFinalMergeIsFailure100) {
  enum class Change { Cut, Appended, Rewritten };
  struct Case {
    const char* name;
    Change change;
    std::string shellPrefix;
  };
  const std::string text = ShuffledDigitLines(400000);  // 7.2 MB, ten run files by key 1(6)
  const std::string sorted = StableSortLines(text, "\r\n", 0, 6);
  const std::string other = ShuffledDigitLines(400000, 9);  // lines of the same lengths
  ASSERT_EQ(other.size(), text.size());
  std::vector<Case> cases = {{"cut, mapped", Change::Cut, ""},
                             {"appended to", Change::Appended, ""},
                             {"rewritten, mapped", Change::Rewritten, ""}};
#ifndef QUILVEX_UNDER_SANITIZER
  // The smallest address-space limit (from 12 MB up) under which the sort runs: it leaves no
  // room to map the 7.2 MB input.
  for (unsigned kilobytes = 12000; kilobytes <= 40000; kilobytes += 4000) {
    TempDir probe;
    probe.Write("data.txt", text);
    RunOptions options;
    options.workingDirectory = probe.path();
    options.shellPrefix = "ulimit -v " + std::to_string(kilobytes) + ";";
    if (RunQuilvex({"data.txt", "out.txt", "", "1(6)"}, options).exitCode != 0) continue;
    cases.push_back({"cut, not mapped", Change::Cut, options.shellPrefix});
    cases.push_back({"appended to, not mapped", Change::Appended, options.shellPrefix});
    cases.push_back({"rewritten, not mapped", Change::Rewritten, options.shellPrefix});
    break;
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a busy machine the final merge can be over before the test sees its output grow: that
    // run proves nothing either way, and the case is run again (a few times at most).
    for (int attempt = 1; attempt <= 5; ++attempt) {
      TempDir dir;
      dir.Write("data.txt", text);
      dir.Write("dest.txt", "old\r\n");
      bool changed = false;
      RunOptions options;
      options.workingDirectory = dir.path();
      options.shellPrefix = c.shellPrefix;
      options.whileRunning = [&](int pid) {
        if (!WaitForFile(dir / "$Sorted.Out", pid, 1 << 20)) return;
        // The run waits while its input is changed (the final merge could be over before).
        kill(pid, SIGSTOP);
        struct Continue {
          int pid;
          ~Continue() { kill(pid, SIGCONT); }
        } continueAfterwards{pid};
        // Stopped only once most of the output was out (the test saw the file late), the run
        // may already have fetched its last record: a change then comes after the run's last
        // look at its input, and success with the right output is the sound end. That run
        // proves nothing here and is run again.
        struct stat output {};
        if (lstat((dir / "$Sorted.Out").c_str(), &output) != 0 ||
            uint64_t(output.st_size) > text.size() / 2) {
          return;
        }
        const std::string name = dir / "data.txt";
        if (c.change == Change::Cut) {
          changed = truncate(name.c_str(), off_t(text.size() / 2)) == 0;
        } else if (c.change == Change::Appended) {
          const int fd = open(name.c_str(), O_WRONLY | O_APPEND);
          const std::string more = "000000appended..\r\n";
          changed = fd >= 0 && write(fd, more.data(), more.size()) == ssize_t(more.size());
          if (fd >= 0) close(fd);
        } else {
          const int fd = open(name.c_str(), O_WRONLY);  // the same file, changed in place
          changed = fd >= 0 && pwrite(fd, other.data(), other.size(), 0) == ssize_t(other.size());
          if (fd >= 0) close(fd);
        }
      };
      Outcome out = RunQuilvex({"data.txt", "dest.txt", "", "1(6)"}, options);
      if (!changed && attempt < 5) continue;
      ASSERT_TRUE(changed) << "the final merge was not seen in five runs";
      Expectation e;
      e.filesBefore = {{"dest.txt", "old\r\n"}};
      e.destination = "dest.txt";
      e.expectedOutput = sorted;  // what pass 1 read
      e.allowedFailureCodes = {100};
      EXPECT_EQ(CheckPromise(out, dir.path(), e), "");
      EXPECT_EQ(out.exitCode, 100) << out.output;
      break;
    }
  }
}

// Pass 1 reads the input through its mapping (unless an address-space limit keeps pread): once
// the first run file appears, the input is cut to a sixteenth, behind the records read so far.
// The reads that follow fault on pages the input no longer holds, or come back short: either
// way the failure report, never a signal death or an output.
TEST(ReliabilityInputs, AnInputCutDuringPass1IsFailure100) {
  const std::string text = ShuffledDigitLines(400000);
  std::vector<std::string> prefixes = {""};
#ifndef QUILVEX_UNDER_SANITIZER
  prefixes.push_back("ulimit -v 40000;");
#endif
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    TempDir dir;
    dir.Write("data.txt", text);
    dir.Write("dest.txt", "old\r\n");
    bool cut = false;
    RunOptions options;
    options.workingDirectory = dir.path();
    options.shellPrefix = prefix;
    options.whileRunning = [&](int pid) {
      if (!WaitForFile(dir / "$SortKey.1", pid, 0)) return;
      cut = truncate((dir / "data.txt").c_str(), off_t(text.size() / 16)) == 0;
    };
    Outcome out = RunQuilvex({"data.txt", "dest.txt", "", "1(6)"}, options);
    ASSERT_TRUE(cut) << "no run file was seen";
    Expectation e;
    e.filesBefore = {{"dest.txt", "old\r\n"}};
    e.destination = "dest.txt";
    e.allowedFailureCodes = {100};
    EXPECT_EQ(CheckPromise(out, dir.path(), e), "");
    EXPECT_EQ(out.exitCode, 100) << out.output;
  }
}

// An input renamed over during the run (an editor's save, a log rotation), unlinked, given a
// second link or chmod'ed used to end the run with failure 100 at its close, because the
// change time had moved, although the run holds the old file open and its bytes never changed.
// Each change is made once in pass 1 (the first run files written, the input still being read)
// and once in the final merge of pass 2 (records being fetched from the input): such a run
// completes with the records of the file it opened. Bytes rewritten in place, the modification
// time touched, and a rename of the input itself (which moves the change time alone, as bytes
// rewritten with the modification time set back do) still end it with failure 100, the
// destination untouched.
TEST(ReliabilityInputs, AnInputRenamedOverUnlinkedLinkedOrChmodedDuringTheRunCompletes) {
  enum class Phase { Pass1, FinalMerge };
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir)> change;
    int exitCode;
    Names filesAfter;  // of a run that completes
  };
  const std::string text = ShuffledDigitLines(400000);  // ten run files by key 1(6)
  const std::string sorted = StableSortLines(text, "\r\n", 0, 6);
  const std::string other = ShuffledDigitLines(400000, 9);  // lines of the same lengths
  ASSERT_EQ(other.size(), text.size());
  const Case cases[] = {
      {"renamed over",
       [](const std::string& dir) {
         WriteFileBytes(dir + "/new.txt", "999999renamed over\r\n");
         return rename((dir + "/new.txt").c_str(), (dir + "/data.txt").c_str()) == 0;
       },
       0,
       {"data.txt", "dest.txt"}},
      {"unlinked",
       [](const std::string& dir) { return unlink((dir + "/data.txt").c_str()) == 0; },
       0,
       {"dest.txt"}},
      {"linked",
       [](const std::string& dir) {
         return link((dir + "/data.txt").c_str(), (dir + "/second.txt").c_str()) == 0;
       },
       0,
       {"data.txt", "dest.txt", "second.txt"}},
      {"chmod'ed",
       [](const std::string& dir) { return chmod((dir + "/data.txt").c_str(), 0600) == 0; },
       0,
       {"data.txt", "dest.txt"}},
      {"rewritten in place",
       [&](const std::string& dir) {
         const int fd = open((dir + "/data.txt").c_str(), O_WRONLY);
         const bool written =
             fd >= 0 && pwrite(fd, other.data(), other.size(), 0) == ssize_t(other.size());
         if (fd >= 0) close(fd);
         return written;
       },
       100,
       {}},
      {"modification time touched",
       [](const std::string& dir) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         return utimensat(AT_FDCWD, (dir + "/data.txt").c_str(), times, 0) == 0;
       },
       100,
       {}},
      {"renamed itself",
       [](const std::string& dir) {
         return rename((dir + "/data.txt").c_str(), (dir + "/moved.txt").c_str()) == 0;
       },
       100,
       {}},
  };
  for (const Case& c : cases) {
    for (const Phase phase : {Phase::Pass1, Phase::FinalMerge}) {
      SCOPED_TRACE(std::string(c.name) + (phase == Phase::Pass1 ? ", pass 1" : ", final merge"));
      // On a busy machine the phase can be over before the test sees it: that run proves
      // nothing either way, and the case is run again (a few times at most).
      for (int attempt = 1; attempt <= 5; ++attempt) {
        TempDir dir;
        dir.Write("data.txt", text);
        dir.Write("dest.txt", "old\r\n");
        WaitPastChangeTime(dir / "data.txt");  // a change during the run moves its times
        bool changed = false;
        RunOptions options;
        options.workingDirectory = dir.path();
        options.whileRunning = [&](int pid) {
          const bool seen = phase == Phase::Pass1 ? WaitForFile(dir / "$SortKey.1", pid, 1)
                                                  : WaitForFile(dir / "$Sorted.Out", pid, 1 << 20);
          if (!seen) return;
          kill(pid, SIGSTOP);
          struct Continue {
            int pid;
            ~Continue() { kill(pid, SIGCONT); }
          } continueAfterwards{pid};
          // Still in that phase while stopped: pass 1 has not written its fourth run file, or
          // the final merge has not written half its output (the inputs are still open).
          struct stat info {};
          if (phase == Phase::Pass1 && lstat((dir / "$SortKey.4").c_str(), &info) == 0) return;
          if (phase == Phase::FinalMerge && (lstat((dir / "$Sorted.Out").c_str(), &info) != 0 ||
                                             uint64_t(info.st_size) > text.size() / 2)) {
            return;
          }
          changed = c.change(dir.path());
        };
        Outcome out = RunQuilvex({"data.txt", "dest.txt", "", "1(6)"}, options);
        if (!changed && attempt < 5) continue;
        ASSERT_TRUE(changed) << "the phase was not seen in five runs";
        Expectation e;
        e.filesBefore = {{"dest.txt", "old\r\n"}};
        e.destination = "dest.txt";
        e.expectedOutput = sorted;  // the records of the file opened
        e.allowedFailureCodes = {100};
        e.mustSucceed = c.exitCode == 0;
        EXPECT_EQ(CheckPromise(out, dir.path(), e), "");
        EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
        if (c.exitCode == 0) {
          EXPECT_EQ(dir.List(), c.filesAfter);
        }
        break;
      }
    }
  }
}

// ---- names that lead to the run's own files -----------------------------------------------

// "$Sorted.Out" holds someone's data and an input names it in another way: creating the
// temporary output would empty the input before it is read. It is refused untouched, as the
// plain name is; so is a destination that is that file under another spelling.
TEST(ReliabilityOwnNames, AnyNameOfTheTemporaryOutputAsAnInputIsError30) {
  struct Case {
    std::string input, destination;
  };
  const std::vector<Case> cases = {
      {"$Sorted.Out", "dest.txt"},    {"./$Sorted.Out", "dest.txt"},
      {"ABSOLUTE", "dest.txt"},       {"sub/../$Sorted.Out", "dest.txt"},
      {".//$Sorted.Out", "dest.txt"}, {"link.txt", "dest.txt"},
      {"hard.txt", "dest.txt"},       {"in.txt", "sub/../$Sorted.Out"},
  };
  const std::string data = "b\r\na\r\n";
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = c.input == "ABSOLUTE" ? dir / "$Sorted.Out" : c.input;
    SCOPED_TRACE(input + " -> " + c.destination);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    dir.Write("$Sorted.Out", data);
    dir.Write("in.txt", data);
    dir.Write("dest.txt", "old\r\n");
    ASSERT_EQ(symlink("$Sorted.Out", (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(link((dir / "$Sorted.Out").c_str(), (dir / "hard.txt").c_str()), 0);
    const RunResult r = RunIn(dir, {input, c.destination});
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.output, AbortTranscript("Invalid output file " + c.destination));
    EXPECT_EQ(dir.Read("$Sorted.Out"), data);
    EXPECT_EQ(dir.Read("dest.txt"), "old\r\n");
  }
}

// A run file's name holds an input or the destination (plainly, or through a hard link): the
// run file cannot be created without destroying it, so the run ends with error 11 before the
// file is touched.
TEST(ReliabilityOwnNames, ARunFileNameThatHoldsAnInputOrTheDestinationIsError11) {
  struct Case {
    const char* name;
    std::string input, linkTarget, linkName;
  };
  const Case cases[] = {
      {"input named run file 1", "$SortKey.1", "", ""},
      {"input linked as run file 2", "data.txt", "data.txt", "$SortKey.2"},
      {"destination linked as run file 1", "data.txt", "dest.txt", "$SortKey.1"},
  };
  const std::string text = CrLfLines(200000);  // four run files
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(c.input, text);
    dir.Write("dest.txt", "old\r\n");
    if (!c.linkName.empty()) {
      ASSERT_EQ(link((dir / c.linkTarget).c_str(), (dir / c.linkName).c_str()), 0);
    }
    Outcome out = RunIn(dir, {c.input, "dest.txt", "", "1(1)"});
    Expectation e;
    e.filesBefore = {{c.input, text}, {"dest.txt", "old\r\n"}};
    e.destination = "dest.txt";
    e.allowedFailureCodes = {11};
    EXPECT_EQ(CheckPromise(out, dir.path(), e), "");
    EXPECT_EQ(out.exitCode, 11) << out.output;
    if (!c.linkName.empty()) {
      EXPECT_EQ(dir.Read(c.linkName), dir.Read(c.linkTarget));
    }
  }
}

// ---- standard output closed ---------------------------------------------------------------

// Started with standard output closed, the run must not open its first input on descriptor 1
// and then write its abort block or failure report into it.
TEST(ReliabilityStandardDescriptors, ClosedStandardOutputNeverReceivesAnInput) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"in.txt", "out.txt", "BADFMT"}, 40},  // the abort block
      {{"in.txt", "/dev/full"}, 101},         // the failure report during the sort
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    const std::string text = CrLfLines(2000);
    dir.Write("in.txt", text);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.shellPrefix = "exec 1>&-;";
    const RunResult r = RunQuilvex(c.args, options);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(dir.Read("in.txt"), text);
  }
}

}  // namespace
}  // namespace quilvex::test::reliability
