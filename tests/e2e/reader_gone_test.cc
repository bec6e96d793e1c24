// A destination whose reader goes away early, as `| head -1` does: standard output (a pipe of
// the test's own) and a FIFO in the test's directory, on jobs with run files and without, text
// and fixed-length records and a dBASE table, on one core and with the worker threads. The run
// ends as a filter ends: death by SIGPIPE, nothing written beyond what the reader took, no
// report, nothing left in the directory. With SIGPIPE ignored at the start the failed write is
// the failure report (5). A reader of the console's lines that goes away ends nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "sort_support.h"
#include "support/test_support.h"
#include "terminal_support.h"

namespace quilvex {
namespace {

using test::Banner;
using test::TempDir;
using namespace test::reliability;
using Names = std::vector<std::string>;

// What the console has put out when the final merge begins: the rows above the pass-2 row. That
// row itself and the closing lines never come.
const std::string ConsoleAtTheFinalMerge =
    Banner + "Pass 1: Input and Sorting: First pass complete. \n";

// The write end of a pipe whose read end is already closed (-1 on failure): every write to
// it fails with EPIPE.
int PipeWhoseReaderHasGone() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

// A job: its input, its parameters after the destination, what the output must be, and
// whether it spills to run files. Every output is far larger than the pipe the reader
// leaves (4 KiB, or at most 64 KiB for a FIFO) plus the one read it takes, so the writes
// surely go on after the reader left.
struct Job {
  std::string name;
  std::string input;
  std::string bytes;
  std::vector<std::string> formatAndKey;
  std::string sorted;
  bool runFiles;
};

std::string LfLines(size_t n) {
  std::string text = CrLfLines(n, 5);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::vector<Job> Jobs() {
  const std::string withRuns = CrLfLines(20000);
  const std::string small = CrLfLines(12000, 2);
  const std::string lf = LfLines(20000);
  const std::string fixed = FixedRecords(60000, 10);
  const std::vector<DbaseField> fields = {{"NAME", 'C', 12}, {"AMOUNT", 'N', 6}};
  const std::vector<std::string> records = DbaseNameRecords(8000);
  return {
      {"CR LF with run files",
       "in.txt",
       withRuns,
       {},
       StableSortLines(withRuns, "\r\n", 0, 100),
       true},
      {"CR LF without run files",
       "in.txt",
       small,
       {"CRLF", "1(7)"},
       StableSortLines(small, "\r\n", 0, 7),
       false},
      {"LF with run files", "in.txt", lf, {"LF"}, StableSortLines(lf, "\n", 0, 100), true},
      {"fixed-length records",
       "in.dat",
       fixed,
       {"10", "1(4)"},
       StableSortFixed(fixed, 10, 0, 4),
       true},
      {"a dBASE table",
       "t.dbf",
       DbaseTable(fields, records),
       {"DBASE", "1"},
       SortedDbaseByFirstField(fields, records, true),
       false},
  };
}

enum class Destination { StandardOutput, Fifo };

// One run whose destination's reader takes one read (at most 4 KiB) and leaves.
struct ReaderRun {
  test::RunResult result;
  std::string taken;    // what the reader took
  std::string console;  // the console's stream: standard error, or output for a FIFO
  std::string other;    // the other stream
};

ReaderRun RunWithLeavingReader(const TempDir& dir, const Job& job, Destination destination,
                               bool oneCore, bool sigpipeIgnored) {
  ReaderRun run;
  test::RunOptions options;
  options.workingDirectory = dir.path();
  options.standardInputFromNull = true;
  if (oneCore) options.inChild = BindToOneCore;
  if (sigpipeIgnored) options.shellPrefix = "trap '' PIPE;";
  std::vector<std::string> args = {job.input};
  char buffer[4096];

  if (destination == Destination::StandardOutput) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return run;
    (void)fcntl(ends[1], F_SETPIPE_SZ, 4096);
    std::thread reader([&] {
      const ssize_t n = read(ends[0], buffer, sizeof buffer);
      if (n > 0) run.taken.assign(buffer, static_cast<size_t>(n));
      close(ends[0]);
    });
    args.push_back("/proc/self/fd/1");
    args.insert(args.end(), job.formatAndKey.begin(), job.formatAndKey.end());
    options.standardOutput = ends[1];
    run.result = test::RunQuilvex(args, options);
    close(ends[1]);  // a reader still waiting (nothing was written) sees the end
    reader.join();
    run.console = run.result.errors;
    run.other = run.result.output;
    return run;
  }

  // The reader is there before the program opens the FIFO, so that the open does not wait;
  // its poll returns once bytes come (or a writer has come and gone).
  const std::string fifo = dir / "fifo";
  if (mkfifo(fifo.c_str(), 0644) != 0) return run;
  const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return run;
  (void)fcntl(in, F_SETPIPE_SZ, 4096);
  std::thread reader([&] {
    pollfd p{in, POLLIN, 0};
    if (poll(&p, 1, -1) > 0) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n > 0) run.taken.assign(buffer, static_cast<size_t>(n));
    }
    close(in);
  });
  args.push_back("fifo");
  args.insert(args.end(), job.formatAndKey.begin(), job.formatAndKey.end());
  run.result = test::RunQuilvex(args, options);
  // A reader still waiting (the program never wrote) is woken by a writer that comes and goes.
  const int wake = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (wake >= 0) close(wake);
  reader.join();
  run.console = run.result.output;
  run.other = run.result.errors;
  return run;
}

Names InputsAnd(const Job& job, Destination destination) {
  Names names = {job.input};
  if (destination == Destination::Fifo) names.push_back("fifo");
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReaderGone, TheRunEndsAsAFilterEnds) {
  for (const Job& job : Jobs()) {
    for (const Destination destination : {Destination::StandardOutput, Destination::Fifo}) {
      for (const bool oneCore : {true, false}) {
        SCOPED_TRACE(job.name +
                     (destination == Destination::Fifo ? ", a FIFO" : ", standard output") +
                     (oneCore ? ", one core" : ", with helpers"));
        TempDir dir;
        dir.Write(job.input, job.bytes);
        const ReaderRun run = RunWithLeavingReader(dir, job, destination, oneCore, false);
        EXPECT_EQ(run.result.signal, SIGPIPE) << run.result.exitCode << "\n" << run.console;
        EXPECT_FALSE(run.taken.empty());
        EXPECT_EQ(job.sorted.compare(0, run.taken.size(), run.taken), 0)
            << "the reader took the start of the sorted output";
        EXPECT_EQ(run.console, ConsoleAtTheFinalMerge) << "no report, no pending row";
        EXPECT_EQ(run.other, "");
        EXPECT_EQ(dir.List(), InputsAnd(job, destination)) << "the run files are erased";
        EXPECT_EQ(dir.Read(job.input), job.bytes);
      }
    }
  }
}

// A reader that has gone before the program starts: the first write of the output fails. The
// dBASE header is written (and flushed) at the end of pass 1, before "First pass complete.".
TEST(ReaderGone, AReaderGoneBeforeTheStartEndsTheRunAtTheFirstWrite) {
  const std::vector<DbaseField> fields = {{"NAME", 'C', 12}};
  struct Case {
    std::string name, input, bytes;
    std::vector<std::string> formatAndKey;
    std::string console;
  };
  const Case cases[] = {
      {"three lines", "in.txt", "pear\r\napple\r\nfig\r\n", {}, ConsoleAtTheFinalMerge},
      {"a dBASE table's header",
       "t.dbf",
       DbaseTable(fields, {" pear        ", " apple       "}),
       {"DBASE", "1"},
       Banner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(c.input, c.bytes);
    const int writeEnd = PipeWhoseReaderHasGone();
    ASSERT_GE(writeEnd, 0);
    test::RunOptions options;
    options.workingDirectory = dir.path();
    options.standardInputFromNull = true;
    options.standardOutput = writeEnd;
    std::vector<std::string> args = {c.input, "/proc/self/fd/1"};
    args.insert(args.end(), c.formatAndKey.begin(), c.formatAndKey.end());
    const test::RunResult r = test::RunQuilvex(args, options);
    close(writeEnd);
    EXPECT_EQ(r.signal, SIGPIPE) << r.exitCode << "\n" << r.errors;
    EXPECT_EQ(r.errors, c.console);
    EXPECT_EQ(dir.List(), Names{c.input});
  }
}

// SIGPIPE ignored when the program starts (`trap '' PIPE`): the write that meets the gone
// reader is a failed write like any other, with its report and exit code, and the run files
// stay where any failure leaves them.
TEST(ReaderGone, WithSigpipeIgnoredAtTheStartTheFailedWriteIsReported) {
  const Job job = Jobs().front();
  ASSERT_TRUE(job.runFiles);
  for (const Destination destination : {Destination::StandardOutput, Destination::Fifo}) {
    SCOPED_TRACE(destination == Destination::Fifo ? "a FIFO" : "standard output");
    TempDir dir;
    dir.Write(job.input, job.bytes);
    const ReaderRun run = RunWithLeavingReader(dir, job, destination, false, true);
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_EQ(run.result.exitCode, 5) << run.console;
    EXPECT_EQ(test::ReportedFailureNumber(LastLine(run.console)), 5) << run.console;
    EXPECT_EQ(run.console.find("Quilvex Complete."), std::string::npos);
    EXPECT_EQ(job.sorted.compare(0, run.taken.size(), run.taken), 0);
    EXPECT_FALSE(sorttest::RunFilesIn(dir).empty()) << "a failure report leaves the run files";
  }
}

// A reader of the console's lines that has gone ends nothing: the lines are dropped, the
// destination is complete and the run ends with 0, whichever stream the console is on.
TEST(ReaderGone, AConsoleWhoseReaderHasGoneEndsNothing) {
  const Job job = Jobs().front();
  for (const bool toStandardOutput : {false, true}) {
    SCOPED_TRACE(toStandardOutput ? "the console on standard error"
                                  : "the console on standard output");
    TempDir dir;
    dir.Write(job.input, job.bytes);
    const int writeEnd = PipeWhoseReaderHasGone();
    ASSERT_GE(writeEnd, 0);
    test::RunOptions options;
    options.workingDirectory = dir.path();
    options.standardInputFromNull = true;
    if (toStandardOutput) {
      options.standardError = writeEnd;
    } else {
      options.standardOutput = writeEnd;
    }
    const test::RunResult r =
        test::RunQuilvex({job.input, toStandardOutput ? "/proc/self/fd/1" : "out.txt"}, options);
    close(writeEnd);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    if (toStandardOutput) {
      EXPECT_EQ(r.output, job.sorted);
      EXPECT_EQ(dir.List(), Names{job.input});
    } else {
      EXPECT_EQ(dir.Read("out.txt"), job.sorted);
      EXPECT_EQ(dir.List(), (Names{job.input, "out.txt"}));
    }
  }
}

// The console on a terminal, the records to a FIFO whose reader leaves: the terminal's settings
// (changed for the sort by the break guard) are put back before the process dies, and the
// terminal shows no report.
TEST(ReaderGone, TheTerminalIsPutBack) {
  const Job job = Jobs().front();
  TempDir dir;
  dir.Write(job.input, job.bytes);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(in, 0);
  (void)fcntl(in, F_SETPIPE_SZ, 4096);
  std::string taken;
  std::thread reader([&] {
    pollfd p{in, POLLIN, 0};
    char buffer[4096];
    if (poll(&p, 1, -1) > 0) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n > 0) taken.assign(buffer, static_cast<size_t>(n));
    }
    close(in);
  });
  const test::TerminalOutcome t =
      test::RunOnTerminal(dir.path(), {job.input, "fifo"}, test::Typing(""));
  const int wake = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (wake >= 0) close(wake);
  reader.join();
  EXPECT_EQ(t.signal, SIGPIPE) << t.exitCode << "\n" << t.output;
  EXPECT_TRUE(t.settingsKept);
  EXPECT_EQ(t.output.find("Runtime error"), std::string::npos) << t.output;
  EXPECT_EQ(t.output.find("Quilvex Complete."), std::string::npos) << t.output;
  EXPECT_EQ(job.sorted.compare(0, taken.size(), taken), 0);
  EXPECT_EQ(dir.List(), (Names{"fifo", job.input}));
}

}  // namespace
}  // namespace quilvex
