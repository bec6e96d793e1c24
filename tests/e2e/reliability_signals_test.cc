// A real full disk (a file size limit), signals during the sort, and planted links in place
// of the fixed-name temporary files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"

namespace quilvex::test::reliability {
namespace {

// ---- disk full -------------------------------------------------------------------------

// SIGXFSZ is ignored in the shell, and stays ignored across exec, so a write beyond the limit
// fails with EFBIG instead of killing the process.
TEST(ReliabilityDiskFull, RunFileBeyondTheFileSizeLimitIsError101) {
  TempDir dir;
  std::string text = CrLfLines(200000);  // 4 run files of 524,224 bytes each
  dir.Write("data.txt", text);
  dir.Write("sorted.txt", "previous\r\n");
  RunOptions options;
  options.workingDirectory = dir.path();
  options.shellPrefix = "trap '' XFSZ; ulimit -f 512;";  // 256 KiB
  Outcome out = RunQuilvex({"data.txt", "sorted.txt", "", "1(1)"}, options);
  Expectation e;
  e.filesBefore = {{"data.txt", text}, {"sorted.txt", "previous\r\n"}};
  e.destination = "sorted.txt";
  e.expectedOutput = StableSortLines(text, "\r\n", 0, 1);
  e.allowedFailureCodes = {101};
  EXPECT_EQ(CheckPromise(out, dir.path(), e), "");
  EXPECT_EQ(out.exitCode, 101) << out.output;
  EXPECT_NE(out.output.find("Runtime error 101"), std::string::npos) << out.output;
}

TEST(ReliabilityDiskFull, OutputBeyondTheFileSizeLimitIsError101) {
  for (const char* destination : {"new.txt", "data.txt"}) {
    TempDir dir;
    std::string text = CrLfLines(20000);  // 180,000 bytes, no run file
    dir.Write("data.txt", text);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.shellPrefix = "trap '' XFSZ; ulimit -f 100;";  // 50 KiB
    Outcome out = RunQuilvex({"data.txt", destination, "", "1(3)"}, options);
    Expectation e;
    e.filesBefore = {{"data.txt", text}};
    e.destination = destination;
    e.expectedOutput = StableSortLines(text, "\r\n", 0, 3);
    e.allowedFailureCodes = {101};
    EXPECT_EQ(CheckPromise(out, dir.path(), e), "") << destination;
    EXPECT_EQ(out.exitCode, 101) << destination << "\n" << out.output;
  }
}

// ---- signals -----------------------------------------------------------------------------

// Ctrl-C in pass 1 (a run file is being written) and in pass 2 (the intermediate merge has
// begun) is swallowed by the break guard: the run completes with its usual transcript and
// leaves no file behind.
TEST(ReliabilitySignals, InterruptDuringEitherPassHasNoEffect) {
  for (const char* marker : {"$SortKey.1", "$SortKey.10"}) {
    TempDir dir;
    std::string text = CrLfLines(560000);  // nine run files: one intermediate merge
    dir.Write("data.txt", text);
    RunOptions options;
    options.workingDirectory = dir.path();
    int sent = 0;
    options.whileRunning = SignalOnceFileAppears(dir / marker, SIGINT, 5, &sent);
    Outcome out = RunQuilvex({"data.txt", "out.txt", "", "1(1)"}, options);
    EXPECT_EQ(sent, 5) << marker << ": the pass was not seen";
    Expectation e;
    e.filesBefore = {{"data.txt", text}};
    e.destination = "out.txt";
    e.expectedOutput = StableSortLines(text, "\r\n", 0, 1);
    e.mustSucceed = true;
    EXPECT_EQ(CheckPromise(out, dir.path(), e), "") << marker;
    EXPECT_EQ(out.output, SuccessTranscript) << marker;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"data.txt", "out.txt"})) << marker;
  }
}

TEST(ReliabilitySignals, TerminateLeavesTheExistingDestinationUntouched) {
  for (const char* marker : {"$SortKey.1", "$SortKey.10"}) {
    TempDir dir;
    std::string text = CrLfLines(560000);
    dir.Write("data.txt", text);
    RunOptions options;
    options.workingDirectory = dir.path();
    int sent = 0;
    options.whileRunning = SignalOnceFileAppears(dir / marker, SIGTERM, 1, &sent);
    Outcome out = RunQuilvex({"data.txt", "data.txt", "", "1(1)"}, options);
    ASSERT_EQ(sent, 1) << marker << ": the pass was not seen";
    EXPECT_NE(out.exitCode, 0) << marker;
    // Ended by the signal itself (its default action), never by a crash.
    EXPECT_EQ(out.signal, SIGTERM) << marker;
    EXPECT_EQ(dir.Read("data.txt"), text) << marker;
    EXPECT_NE(LastLine(out.output), "Quilvex Complete.") << marker;
  }
}

// ---- planted links -------------------------------------------------------------------------

// Links named like the run files and the temporary output point at a file outside; the sort
// must not write through them, whatever it then reports.
TEST(ReliabilityLinks, PlantedLinksAreNeverFollowed) {
  for (const char* planted : {"$SortKey.1", "$SortKey.2", "$Sorted.Out"}) {
    TempDir dir, outside;
    std::string text = CrLfLines(200000);
    dir.Write("data.txt", text);
    dir.Write("dest.txt", "old\r\n");
    outside.Write("victim", "precious\n");
    ASSERT_EQ(symlink((outside / "victim").c_str(), (dir / planted).c_str()), 0);
    RunOptions options;
    options.workingDirectory = dir.path();
    Outcome out = RunQuilvex({"data.txt", "dest.txt", "", "1(1)"}, options);
    EXPECT_EQ(outside.Read("victim"), "precious\n") << planted;
    Expectation e;
    e.filesBefore = {{"data.txt", text}, {"dest.txt", "old\r\n"}};
    e.destination = "dest.txt";
    e.expectedOutput = StableSortLines(text, "\r\n", 0, 1);
    e.allowedFailureCodes = {5, 30};  // the refused open: failure report, or abort 30
    EXPECT_EQ(CheckPromise(out, dir.path(), e), "") << planted;
  }
}

}  // namespace
}  // namespace quilvex::test::reliability
