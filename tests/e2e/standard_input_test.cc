// Standard input as a source: "-", "/dev/stdin" and "/dev/fd/0", alone, in a "+" list or from
// a settings file, with a pipe, a FIFO, a regular file or a terminal there; names that only look
// like it; a copy large enough for run files; and a break, an ending signal or a full disk while
// it is read. Every case checks what the directory holds afterwards: the copy of a stream has
// no name, so nothing of it is ever left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"
#include "terminal_support.h"

namespace quilvex {
namespace {

using test::AbortTranscript;
using test::Banner;
using test::RunOptions;
using test::RunQuilvex;
using test::SuccessTranscript;
using test::TempDir;
using test::reliability::CrLfLines;
using test::reliability::StableSortLines;
using Names = std::vector<std::string>;

// Records whose first bytes repeat, sorted by 1(1): the order of equal keys shows the order of
// the inputs.
const std::string StandardInputText = "pear 1\napple 1\nfig 1\napple 2\n";
const std::string OtherText = "apple 0\nzebra 0\n";

std::string SortedByFirstByte(const std::string& text) { return StableSortLines(text, "\n", 0, 1); }

enum class Source { Pipe, Fifo, RegularFile };

const char* SourceName(Source source) {
  switch (source) {
    case Source::Pipe:
      return "a pipe";
    case Source::Fifo:
      return "a FIFO";
    case Source::RegularFile:
      return "a regular file";
  }
  return "";
}

// The run's standard input: the test's pipe holding the text, a FIFO of the directory that a
// writer fills, or the file "stdin.txt" of the directory. Returns the names the fixture adds.
Names GiveStandardInput(Source source, const TempDir& dir, const std::string& text,
                        RunOptions& options) {
  switch (source) {
    case Source::Pipe:
      options.standardInput = text;
      return {};
    case Source::Fifo:
      dir.Write("stdin.txt", text);
      EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
      options.shellPrefix = "cat stdin.txt > fifo & exec < fifo;";
      return {"fifo", "stdin.txt"};
    case Source::RegularFile:
      dir.Write("stdin.txt", text);
      options.shellPrefix = "exec < stdin.txt;";
      return {"stdin.txt"};
  }
  return {};
}

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Every way of naming standard input, with each kind of file there. Standard input named twice
// gives its records twice, as a file named twice does.
TEST(StandardInput, EverySourceFormReadsStandardInput) {
  struct Form {
    const char* name;
    std::string source;
    bool settingsFile;
    std::string expected;
  };
  const Form forms[] = {
      {"-", "-", false, SortedByFirstByte(StandardInputText)},
      {"/dev/stdin", "/dev/stdin", false, SortedByFirstByte(StandardInputText)},
      {"/dev/fd/0", "/dev/fd/0", false, SortedByFirstByte(StandardInputText)},
      {"in a + list", "other.txt+-", false, SortedByFirstByte(OtherText + StandardInputText)},
      {"named twice", "-+/dev/stdin", false,
       SortedByFirstByte(StandardInputText + StandardInputText)},
      {"from a settings file", "-", true, SortedByFirstByte(StandardInputText)},
  };
  for (Source source : {Source::Pipe, Source::Fifo, Source::RegularFile}) {
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(form.name) + " from " + SourceName(source));
      TempDir dir;
      dir.Write("other.txt", OtherText);
      RunOptions options;
      options.workingDirectory = dir.path();
      options.timeoutSeconds = 60;
      Names left = GiveStandardInput(source, dir, StandardInputText, options);
      left.push_back("other.txt");
      left.push_back("out.txt");
      std::vector<std::string> args = {form.source, "out.txt", "LF", "1(1)"};
      if (form.settingsFile) {
        dir.Write("JOB.QVS", "REM INPUT   " + form.source +
                                 "\r\nREM OUTPUT  ./out.txt\r\nQUILVEX %1 %2 LF 1(1)\r\n");
        args = {"job"};
        left.push_back("JOB.QVS");
      }
      const auto r = RunQuilvex(args, options);
      EXPECT_EQ(r.exitCode, 0) << r.output;
      if (!form.settingsFile) {
        EXPECT_EQ(r.output, SuccessTranscript);
      }
      EXPECT_EQ(dir.Read("out.txt"), form.expected);
      EXPECT_EQ(dir.List(), Sorted(left));
      if (source != Source::Pipe) {
        EXPECT_EQ(dir.Read("stdin.txt"), StandardInputText);
      }
    }
  }
}

// A file named "-" is reached as "./-" or through a wildcard, never as standard input; standard
// input that is no file of records (a device such as /dev/null) or a file without any write bit
// is refused as any such input is.
TEST(StandardInput, NamesAndFilesThatAreNotStandardInput) {
  enum class Given { Pipe, DevNull, ReadOnlyFile };
  struct Case {
    const char* name;
    std::string source;
    Given given;
    int exitCode;
    std::string transcript;
    std::string expected;  // the output, when the run succeeds
  };
  const std::string dashText = "zz\naa\n";
  const Case cases[] = {
      {"./-", "./-", Given::Pipe, 0, SuccessTranscript, "aa\nzz\n"},
      {"a wildcard that finds -", "?", Given::Pipe, 0, SuccessTranscript, "aa\nzz\n"},
      {"/dev/null there", "-", Given::DevNull, 20, AbortTranscript("File not found: -"), ""},
      {"/dev/null there, named", "/dev/stdin", Given::DevNull, 20,
       AbortTranscript("File not found: /dev/stdin"), ""},
      {"a file without a write bit", "-", Given::ReadOnlyFile, 20,
       AbortTranscript("File not found: -"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("-", dashText);
    Names left = {"-"};
    RunOptions options;
    options.workingDirectory = dir.path();
    options.timeoutSeconds = 60;
    switch (c.given) {
      case Given::Pipe:
        options.standardInput = StandardInputText;
        break;
      case Given::DevNull:
        options.standardInputFromNull = true;
        break;
      case Given::ReadOnlyFile:
        dir.Write("stdin.txt", StandardInputText, 0444);
        options.shellPrefix = "exec < stdin.txt;";
        left.push_back("stdin.txt");
        break;
    }
    if (c.exitCode == 0) left.push_back("out.txt");
    const auto r = RunQuilvex({c.source, "out.txt", "LF"}, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.output, c.transcript);
    if (c.exitCode == 0) {
      EXPECT_EQ(dir.Read("out.txt"), c.expected);
    }
    EXPECT_EQ(dir.List(), Sorted(left));
  }
}

// A copy of many run files' worth is sorted as a file of those bytes, through pass 2; where the
// file system has no unnamed files (the fault-injection library refuses O_TMPFILE), the copy
// is made under a hidden name removed at once, and is gone all the same.
TEST(StandardInput, ACopyLargeEnoughForRunFilesIsSortedAndLeavesNothing) {
  const std::string text = CrLfLines(200000);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "hidden name removed at once");
    TempDir dir, scratch;
    RunOptions options;
    options.workingDirectory = dir.path();
    options.standardInput = text;
    options.timeoutSeconds = 120;
    // The run stops before it creates its second run file: so pass 2 merges run files.
    options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                           {"QUILVEX_STOP_BEFORE_OPEN", "$SortKey.2"},
                           {"QUILVEX_FAULT_COUNT_FILE", scratch / "counts"}};
    if (!unnamed) options.environment["QUILVEX_FAULT"] = "open:1:EISDIR";
    bool stopped = false;
    options.whenStopped = [&](int) { stopped = true; };
    const auto r = RunQuilvex({"-", "out.txt", "CRLF", "1(1)"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(stopped) << "no second run file";
    EXPECT_TRUE(dir.Read("out.txt") == StableSortLines(text, "\r\n", 0, 1));
    EXPECT_EQ(dir.List(), Names{"out.txt"});
    EXPECT_EQ(test::reliability::ReadCallCounts(scratch / "counts")["injected"], unnamed ? 0u : 1u);
  }
}

// A break while the program waits for more of standard input ends the run as a break outside
// the sort does ("^C", 255); an ending signal ends it by that signal. Either way nothing is left,
// also where the copy had a name for a moment.
TEST(StandardInput, ABreakOrAnEndingSignalWhileItIsReadLeavesNothing) {
  struct Case {
    const char* name;
    int signal;
    bool unnamed;
  };
  const Case cases[] = {
      {"break", SIGINT, true},
      {"SIGTERM", SIGTERM, true},
      {"break, hidden name", SIGINT, false},
      {"SIGTERM, hidden name", SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options;
    options.workingDirectory = dir.path();
    options.standardInput = StandardInputText;
    options.keepStandardInputOpen = true;
    options.timeoutSeconds = 60;
    if (!c.unnamed) {
      options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                             {"QUILVEX_FAULT", "open:1:EISDIR"}};
    }
    bool waited = false;
    options.whileRunning = [&](int pid) {
      // The bytes written so far are read; the program waits for more.
      waited = test::WaitUntilBlockedIn(pid, SYS_ppoll);
      kill(pid, c.signal);
    };
    const auto r = RunQuilvex({"-", "out.txt", "LF"}, options);
    EXPECT_TRUE(waited) << "the run did not wait for standard input";
    if (c.signal == SIGINT) {
      EXPECT_EQ(r.exitCode, 255);
      EXPECT_EQ(r.output, Banner + "^C\n");
    } else {
      EXPECT_EQ(r.signal, c.signal);
    }
    EXPECT_EQ(dir.List(), Names{});
  }
}

// A disk that fills while standard input is copied: the write's failure report (101), and
// nothing left on it. A small tmpfs in a private mount namespace, and a failed write from the
// fault-injection library where there is none.
TEST(StandardInput, AFullDiskWhileItIsReadIsFailure101AndLeavesNothing) {
  const std::string text = CrLfLines(400000);  // 3.6 MB
  const bool privateMounts = std::system("unshare -m --propagation private true 2>/dev/null") == 0;
  for (bool tmpfs : {true, false}) {
    SCOPED_TRACE(tmpfs ? "a tmpfs of 1 MiB" : "a write refused with ENOSPC");
    if (tmpfs && !privateMounts) continue;
    TempDir dir;
    RunOptions options;
    options.workingDirectory = dir.path();
    options.standardInput = text;
    options.timeoutSeconds = 60;
    Names left;
    if (tmpfs) {
      ASSERT_EQ(mkdir((dir / "disk").c_str(), 0755), 0);
      // What the run left on the disk is listed beside it before the mount goes.
      options.shellPrefix =
          "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m quilvex disk && "
          "cd disk && shift && \"$@\"; s=$?; ls -A > ../left.txt; exit $s' --";
      left = {"disk", "left.txt"};
    } else {
      options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                             {"QUILVEX_FAULT", "pwrite:3:ENOSPC"}};
    }
    const auto r = RunQuilvex({"-", "out.txt"}, options);
    EXPECT_EQ(r.exitCode, 101) << r.output;
    EXPECT_EQ(test::MaskFailurePlace(r.output), Banner + "Runtime error 101 at ####:####.\n");
    EXPECT_EQ(dir.List(), left);
    if (tmpfs) {
      EXPECT_EQ(dir.Read("left.txt"), "");
    }
  }
}

// Two runs of one directory joined by a pipe: the second waits for the directory's lock only
// once it has read all of its standard input, so the first, holding that lock while it writes
// more than a pipe holds, is never waited for in turn.
TEST(StandardInput, TwoRunsOfOneDirectoryJoinedByAPipeDoNotWaitForEachOther) {
  TempDir dir;
  const std::string text = CrLfLines(100000);  // 900 KB: many times what a pipe holds
  dir.Write("in.txt", text);
  RunOptions options;
  options.workingDirectory = dir.path();
  options.timeoutSeconds = 120;
  options.shellPrefix =
      "'" + test::QuilvexPath() + "' in.txt /dev/stdout CRLF '1(7)' 2>/dev/null |";
  const auto r = RunQuilvex({"-", "out.txt", "CRLF", "1(1)"}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, SuccessTranscript);
  EXPECT_TRUE(dir.Read("out.txt") ==
              StableSortLines(StableSortLines(text, "\r\n", 0, 7), "\r\n", 0, 1));
  EXPECT_EQ(dir.List(), (Names{"in.txt", "out.txt"}));
}

// Records typed at a terminal up to Ctrl-D are the input; the terminal is left as it was.
TEST(StandardInput, RecordsTypedAtATerminalAreTheInput) {
  TempDir dir;
  const test::TerminalOutcome run =
      test::RunOnTerminal(dir.path(), {"-", "out.txt", "LF"},
                          test::TypingOnceShown(test::BannerLine, "pear\napple\nfig\n\x04"));
  EXPECT_TRUE(run.sent);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir.Read("out.txt"), "apple\nfig\npear\n");
  EXPECT_TRUE(run.settingsKept);
  EXPECT_EQ(run.leftUnread, "");
  EXPECT_EQ(dir.List(), Names{"out.txt"});
}

}  // namespace
}  // namespace quilvex
