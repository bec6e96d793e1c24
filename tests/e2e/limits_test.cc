// QuilvexC at the limits of its surroundings: an address-space limit from the smallest under
// which it starts up to the one that gives eight key buffers, a file size limit, a full disk
// (/dev/full), a FIFO in place of the settings file, and a batch log read while the run goes
// on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "sort_support.h"
#include "support/under_sanitizer.h"

namespace quilvex::sorttest {
namespace {

using test::Banner;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

const std::string Pass1Complete = "Pass 1: Input and Sorting: First pass complete. \n";

// ---- the address-space sweep -----------------------------------------------------------

// 18,360 records under the default key (key records of 107 bytes, 612 to a buffer): each
// number of key buffers from two to eight gives another number of run files (pass 1 and the
// merges of pass 2 together), so the run files a run erases tell how many buffers it had.
constexpr size_t SweepRecords = 18360;
constexpr size_t RecordsPerBuffer = 65535 / 107;
constexpr int PlantedRunFiles = 31;

// The run files a sort of `records` key records with `buffers` buffers creates: the pool's
// runs (none when everything fits), then one more for each merge of pass 2 that is not the
// last, groups of at most `buffers`, oldest first.
int RunFilesFor(size_t records, int buffers) {
  const size_t pool = RecordsPerBuffer * buffers;
  int runs = records < pool ? 0 : static_cast<int>(records / pool) + 1;
  for (int first = 1; runs > first;) {
    first += std::min(runs - first + 1, buffers);
    if (first <= runs) ++runs;
  }
  return runs;
}

struct SweepRun {
  unsigned kilobytes = 0;
  int exitCode = -1;
  int buffers = 0;  // 2..8 for a completed sort
};

class AddressSpaceSweep : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef QUILVEX_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' shadow memory cannot run under ulimit -v";
#endif
    Random random(11);
    std::vector<std::string> lines;
    for (size_t i = 0; i < SweepRecords; ++i)
      lines.push_back(random.Text(2, "abcdefgh") + std::to_string(i % 1000));
    records_ = TerminatedRecords(lines, "\r\n", DefaultKey);
    input_ = Concatenate(records_);
    sorted_ = SortedOutput(records_);
    for (int b = 2; b <= MaxBuffers; ++b) buffersForRunFiles_[RunFilesFor(SweepRecords, b)] = b;
    ASSERT_EQ(buffersForRunFiles_.size(), 7u) << "the fixture must tell the counts apart";
  }

  RunResult RunUnder(TempDir& dir, unsigned kilobytes) {
    dir.Write("in.txt", input_);
    for (int n = 1; n <= PlantedRunFiles; ++n)
      dir.Write("$SortKey." + std::to_string(n), "planted\r\n");
    RunOptions options;
    options.workingDirectory = dir.path();
    options.shellPrefix = "ulimit -v " + std::to_string(kilobytes) + ";";
    return test::RunQuilvex({"in.txt", "out.txt"}, options);
  }

  // Runs the sort and checks what every run must give: 0 with the sorted output and the run
  // files of a pool of 2 to 8 buffers, error 10, or the failure report with 203.
  SweepRun Run(unsigned kilobytes) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
    TempDir dir;
    const RunResult r = RunUnder(dir, kilobytes);
    SweepRun run;
    run.kilobytes = kilobytes;
    run.exitCode = r.exitCode;
    EXPECT_EQ(r.signal, 0) << r.output << r.errors;
    int erased = 0;
    while (erased < PlantedRunFiles && !dir.Exists("$SortKey." + std::to_string(erased + 1)))
      ++erased;
    if (r.exitCode == 0) {
      EXPECT_EQ(r.output, SuccessTranscript);
      EXPECT_TRUE(dir.Read("out.txt") == sorted_) << "output differs";
      const auto found = buffersForRunFiles_.find(erased);
      EXPECT_NE(found, buffersForRunFiles_.end()) << erased << " run files erased";
      if (found != buffersForRunFiles_.end()) run.buffers = found->second;
      EXPECT_EQ(dir.Read("$SortKey." + std::to_string(erased + 1)), "planted\r\n");
    } else if (r.exitCode == 10) {
      EXPECT_EQ(r.output, test::AbortTranscript("Insufficient memory."));
      EXPECT_EQ(erased, 0);
      EXPECT_EQ(dir.Read("out.txt"), "");
    } else if (r.exitCode == 203) {
      const std::vector<std::string> lines = test::Lines(r.output);
      EXPECT_TRUE(!lines.empty() &&
                  test::MaskFailurePlace(lines.back()) == "Runtime error 203 at ####:####.")
          << r.output;
      EXPECT_TRUE(lines.size() == 1 || lines[0] == test::BannerLine) << r.output;
      EXPECT_EQ(erased, 0);
    } else if (r.exitCode != 127) {  // 127: the loader could not map the program
      ADD_FAILURE() << "exit code " << r.exitCode << "\n" << r.output << r.errors;
    }
    return run;
  }

  static constexpr int MaxBuffers = 8;
  std::vector<Record> records_;
  std::string input_, sorted_;
  std::map<int, int> buffersForRunFiles_;  // run files erased -> key buffers
};

// A shortage at start-up used to end with an uncaught std::bad_alloc (SIGABRT, exit 134), and
// the pool used to be sized from the largest block less a reserve for the file buffers, so
// that limits which left room for eight buffers ended with error 10.
TEST_F(AddressSpaceSweep, EveryLimitSortsOrEndsWith10Or203AndEachBufferCosts64KB) {
  constexpr unsigned Step = 8;
  // The smallest limit under which the program starts: the loader needs less than 1 MB less.
  unsigned loads = 64 * 1024, fails = 1024;
  while (loads - fails > Step) {
    const unsigned middle = fails + (loads - fails) / 2;
    TempDir dir;
    (RunUnder(dir, middle).exitCode == 127 ? fails : loads) = middle;
  }

  std::vector<SweepRun> runs;
  for (unsigned kb = loads; kb < loads + 4096; kb += Step) {
    runs.push_back(Run(kb));
    if (runs.back().buffers == MaxBuffers && runs.size() > 1 &&
        runs[runs.size() - 2].buffers == MaxBuffers) {
      break;
    }
  }
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(runs.front().exitCode, 127);
  ASSERT_EQ(runs.back().buffers, MaxBuffers)
      << "no limit up to " << runs.back().kilobytes << " KB gave eight buffers";

  // Outcomes only improve with more memory: 203, then 10, then sorts with 2, 3, ... 8 buffers.
  std::map<int, std::vector<unsigned>> limitsFor;  // buffers -> limits
  int rank = 0;
  for (const SweepRun& run : runs) {
    const int now = run.exitCode == 203 ? 1 : run.exitCode == 10 ? 2 : 2 + run.buffers;
    EXPECT_GE(now, rank) << "at " << run.kilobytes << " KB";
    rank = std::max(rank, now);
    if (run.exitCode == 0) limitsFor[run.buffers].push_back(run.kilobytes);
  }
  // Each further buffer takes 64 KB more of the limit, as the rule reckons a buffer at 64 KB.
  for (int b = 2; b <= MaxBuffers; ++b)
    EXPECT_FALSE(limitsFor[b].empty()) << b << " buffers never seen";
  for (int b = 3; b < MaxBuffers; ++b) {
    if (limitsFor[b].empty()) continue;
    const unsigned width = limitsFor[b].back() - limitsFor[b].front() + Step;
    EXPECT_NEAR(width, 64.0, Step) << "limits giving " << b << " buffers";
  }
  EXPECT_NEAR(limitsFor[MaxBuffers].front() - limitsFor[2].front(), 6 * 64.0, Step);
}

// ---- memory after the pool is sized ---------------------------------------------------

// With two buffers, 800,000 records under the default key make 654 run files in pass 1. The
// stamps of the run files and the merge schedule used to be allocated as they grew, after the
// pool was sized: at the smallest limits that gave two buffers, pass 1 completed and pass 2
// ended with the failure report (203). Every limit under which pass 1 completes must now sort.
TEST(AddressSpaceAfterSizing, RunsWithHundredsOfRunFilesNeverRunShortInPass2) {
#ifdef QUILVEX_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers' shadow memory cannot run under ulimit -v";
#endif
  constexpr size_t Records = 800000;
  Random random(23);
  std::vector<std::string> lines;
  for (size_t i = 0; i < Records; ++i) lines.push_back(random.Text(3, "abcdefghij"));
  const std::vector<Record> records = TerminatedRecords(lines, "\n", DefaultKey);
  const std::string input = Concatenate(records);
  const std::string sorted = SortedOutput(records);
  TempDir dir;
  dir.Write("in.txt", input);
  auto run = [&](unsigned kilobytes) {
    RunOptions options;
    options.workingDirectory = dir.path();
    options.shellPrefix = "ulimit -v " + std::to_string(kilobytes) + ";";
    return test::RunQuilvex({"in.txt", "out.txt", "LF"}, options);
  };
  auto passesPass1 = [](const RunResult& r) {
    return r.output.find("First pass complete.") != std::string::npos;
  };
  // The smallest limit (in steps of 4 KB) under which pass 1 completes.
  constexpr unsigned Step = 4;
  unsigned low = 1024, high = 64 * 1024;
  ASSERT_TRUE(passesPass1(run(high)));
  while (high - low > Step) {
    const unsigned middle = (low + (high - low) / 2) / Step * Step;
    (passesPass1(run(middle)) ? high : low) = middle;
  }
  for (unsigned kb = high; kb < high + 16 * Step; kb += Step) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    const RunResult r = run(kb);
    if (!passesPass1(r)) continue;  // the loader's and the heap's layout vary a little
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, SuccessTranscript);
    EXPECT_TRUE(dir.Read("out.txt") == sorted) << "output differs";
    EXPECT_FALSE(dir.Exists("$SortKey.1"));
  }
}

// ---- a file size limit ------------------------------------------------------------------

// The limit used to kill the program with SIGXFSZ (status 153, no console output at all); the
// write now fails as on a full disk.
TEST(FileSizeLimit, WriteBeyondTheLimitIsError101UnderItsProgressText) {
  const std::string text = test::reliability::CrLfLines(200000);  // run files of 524,224 bytes
  struct Case {
    const char* what;
    const char* limit;  // ulimit -f, in KB
    std::string transcript;
  };
  const Case cases[] = {
      {"run file", "256",
       Banner + "Pass 1: Input and Sorting:  Merging Keys...  Runtime error 101 at ####:####.\n"},
      {"output", "1024",
       Banner + Pass1Complete +
           "Pass 2: Output sorted data: Merging Keys...  Runtime error 101 at ####:####.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("data.txt", text);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.shellPrefix = std::string("ulimit -f ") + c.limit + ";";
    const RunResult r = test::RunQuilvex({"data.txt", "out.txt", "", "1(1)"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_EQ(test::MaskFailurePlace(r.output), c.transcript);
  }
}

// ---- a full disk --------------------------------------------------------------------------

// The output is buffered, and these writes used to fail only at the next flush, under a later
// progress text: the dBASE header copy under "Merging Keys..." of pass 2 instead of before
// "First pass complete.", the fixed-length batch after "Writing Recs...  " was over.
TEST(FullDisk, WriteFailsUnderTheProgressTextOfTheWrite) {
  const std::string table =
      test::reliability::DbaseTable({{"NAME", 'C', 5}}, {" bob  ", " al   ", " cy   "});
  struct Case {
    const char* what;
    std::string name, input;
    std::vector<std::string> args;
    std::string transcript;
  };
  const Case cases[] = {
      {"dBASE header",
       "t.dbf",
       table,
       {"t.dbf", "/dev/full", "DBASE", "1"},
       Banner + "Pass 1: Input and Sorting:  Final Sorting... Runtime error 101 at ####:####.\n"},
      {"fixed-length batch",
       "f.dat",
       "bbbbbbbbb\naaaaaaaaa\nccccccccc\n",
       {"f.dat", "/dev/full", "10"},
       Banner + Pass1Complete +
           "Pass 2: Output sorted data: Writing Recs...  Runtime error 101 at ####:####.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write(c.name, c.input);
    RunOptions options;
    options.workingDirectory = dir.path();
    const RunResult r = test::RunQuilvex(c.args, options);
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_EQ(test::MaskFailurePlace(r.output), c.transcript);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{c.name}));
  }
}

// ---- a FIFO as the settings file ---------------------------------------------------------

// The open used to wait for a writer, and a break could not end the wait.
TEST(SettingsFifo, IsError25AtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "JOB.QVS").c_str(), 0644), 0);
  RunOptions options;
  options.workingDirectory = dir.path();
  options.timeoutSeconds = 20;
  const RunResult r = test::RunQuilvex({"job"}, options);
  EXPECT_EQ(r.signal, 0) << "the program waited for the FIFO";
  EXPECT_EQ(r.exitCode, 25);
  EXPECT_EQ(r.output, test::AbortTranscript("Invalid Quilvex Settings file."));
}

// ---- a batch log read while the run goes on -----------------------------------------------

// Rows used to reach a pipe only when the run ended: the log of a job killed on the way was
// empty. A row that is final goes out at once.
TEST(BatchLog, FinalRowsReachThePipeWhileTheRunGoesOn) {
  TempDir dir;
  dir.Write("data.txt", test::reliability::CrLfLines(560000));
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::string& banner = Banner;
  std::string log;
  bool running = false;
  RunOptions options;
  options.workingDirectory = dir.path();
  options.standardInputFromNull = true;
  options.standardOutput = out[1];
  options.timeoutSeconds = 120;
  options.whileRunning = [&](int pid) {
    close(out[1]);  // the program holds the only writer now
    pollfd p{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.size() < banner.size() && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      log.append(buffer, static_cast<size_t>(n));
    }
    running = test::StillRunning(pid);
    kill(pid, SIGKILL);
  };
  test::RunQuilvex({"data.txt", "out.txt", "", "1(1)"}, options);
  close(out[0]);
  EXPECT_TRUE(running) << "the rows came only when the run ended";
  EXPECT_EQ(log, banner);
}

}  // namespace
}  // namespace quilvex::sorttest
