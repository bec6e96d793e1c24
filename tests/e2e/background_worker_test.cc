// The background worker against the program on one thread: the same fault injected into a
// call the worker makes (a run-file block written behind the merge, a merged run file emptied
// or closed while the next merge goes on) ends both ways with the same console transcript
// (the failure report naming the same place as the last line), the same exit code and the
// same files left, byte for byte: no progress row and no run file of the merge that went on
// beside a failed emptying.
// An address-space limit keeps the program on one thread, so each fault runs once under a
// limit far above what the sort needs and once without.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"
#include "support/under_sanitizer.h"

#ifdef QUILVEX_FAULTINJECT_PATH

namespace quilvex::test {
namespace {

using reliability::CrLfLines;
using reliability::ReadCallCounts;
using reliability::SampleCalls;

struct Ending {
  int exitCode = -1;
  std::string console;
  std::map<std::string, std::string> files;  // every file left in the directory
  unsigned long injected = 0;
};

// 1,120,000 records of a one-byte key: 18 run files; run files 1 to 8 are merged into 19 and
// emptied while 9 to 16 are merged into 20; the final merge takes 17 to 20.
const std::string& Input() {
  static const std::string text = CrLfLines(1120000);
  return text;
}

Ending RunWith(const std::string& fault, bool oneThread) {
  TempDir work, scratch;
  work.Write("data.txt", Input());
  RunOptions options;
  options.workingDirectory = work.path();
  // 1 TiB: far above what the sort takes, but a limit, which leaves the worker out.
  options.shellPrefix = oneThread ? "ulimit -v 1073741824;" : "ulimit -v unlimited;";
  options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                         {"QUILVEX_FAULT_COUNT_FILE", scratch / "counts"}};
  if (!fault.empty()) options.environment["QUILVEX_FAULT"] = fault;
  RunResult r = RunQuilvex({"data.txt", "out.txt", "CRLF", "1(1)"}, options);
  Ending e;
  e.exitCode = r.signal ? -r.signal : r.exitCode;
  e.console = r.output;
  for (const std::string& name : work.List()) e.files[name] = work.Read(name);
  e.injected = ReadCallCounts(scratch / "counts")["injected"];
  return e;
}

TEST(BackgroundWorker, FaultsInItsCallsEndAsOnOneThread) {
#ifdef QUILVEX_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
#endif
  Ending plain = RunWith("", false);
  ASSERT_EQ(plain.exitCode, 0) << plain.console;
  std::map<std::string, unsigned long> counts;
  {
    TempDir work, scratch;
    work.Write("data.txt", Input());
    RunOptions options;
    options.workingDirectory = work.path();
    options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                           {"QUILVEX_FAULT_COUNT_FILE", scratch / "counts"}};
    ASSERT_EQ(RunQuilvex({"data.txt", "out.txt", "CRLF", "1(1)"}, options).exitCode, 0);
    counts = ReadCallCounts(scratch / "counts");
  }
  ASSERT_GE(counts["ftruncate"], 20u) << "the fixture must merge run files";

  std::vector<std::string> faults;
  for (unsigned long c : SampleCalls(counts["ftruncate"], 8))
    faults.push_back("ftruncate:" + std::to_string(c) + ":EIO");
  // The run files' blocks come before the output's (whose writes go another way when the
  // limit leaves the input unmapped): the last of them are left out.
  const unsigned long outputWrites = Input().size() / 65536 + 2;
  ASSERT_GT(counts["pwrite"], outputWrites + 40);
  for (unsigned long c : SampleCalls(counts["pwrite"] - outputWrites, 4))
    faults.push_back("pwrite:" + std::to_string(c) + ":ENOSPC");
  for (unsigned long c : SampleCalls(counts["close"], 4))
    faults.push_back("close:" + std::to_string(c) + ":EIO");

  std::vector<std::string> broken;
  std::mutex lock;
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < 8; ++t) {
    pool.emplace_back([&] {
      for (size_t k; (k = next++) < faults.size();) {
        const Ending threaded = RunWith(faults[k], false);
        const Ending single = RunWith(faults[k], true);
        std::string why;
        if (threaded.injected != 1 || single.injected != 1) {
          why = "the fault was not injected once in each run";
        } else if (threaded.exitCode != single.exitCode) {
          why = "exit codes " + std::to_string(threaded.exitCode) + " and " +
                std::to_string(single.exitCode);
        } else if (threaded.console != single.console) {
          why = "the transcripts differ:\n" + threaded.console + "\n----\n" + single.console;
        } else if (threaded.files != single.files) {
          why = "the files left differ";
        }
        if (!why.empty()) {
          std::lock_guard<std::mutex> guard(lock);
          broken.push_back(faults[k] + ": " + why);
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  for (const auto& b : broken) ADD_FAILURE() << b;
}

}  // namespace
}  // namespace quilvex::test

#endif  // QUILVEX_FAULTINJECT_PATH
