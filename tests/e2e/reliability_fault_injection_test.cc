// Fault injection: real sorts run with the preload library, which makes one chosen file system
// call fail. A counting run first learns how many calls of each kind a sort makes; then every
// call (or, where there are many, a deterministic sample: the first, the last and evenly spaced
// ones) is failed in turn, each in a fresh directory, several runs at a time. Every faulted run
// must keep the promise: exit code 0 only with exactly the right output, otherwise the failure
// number for that errno (or the abort code of a refused open) as exit code and the report as
// the last console line, the inputs and an existing destination byte-identical, and no crash.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"

#ifdef QUILVEX_FAULTINJECT_PATH

namespace quilvex::test::reliability {
namespace {

struct Scenario {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::string destination;
  std::string expected;
  unsigned long sampleCap;  // calls per kind: all up to 3 x cap, else a sample of 3 x cap
};

// One errno per kind, with the exit codes a run failed that way may end with: the failure
// number for the errno and the direction of the operation, or an abort code for a refused open
// (20 an input, 25 the settings file, 30 the output).
struct FaultKind {
  const char* kind;
  const char* error;
  std::set<int> allowed;
  bool mustSucceed = false;
};

const std::vector<FaultKind>& MainFaults() {
  static const std::vector<FaultKind> faults = {
      {"open", "EACCES", {5, 20, 25, 30}},
      {"read", "EIO", {30}},
      {"pread", "EIO", {30}},
      {"write", "ENOSPC", {101}},
      {"pwrite", "ENOSPC", {101}},
      // Calls that move no data: "any other" (5), or the direction of the transfer they serve.
      {"lseek", "EIO", {5, 29, 30}},
      // fstat also serves the opening of a file, whose refusal is an abort code.
      {"fstat", "EIO", {5, 20, 25, 29, 30}},
      {"close", "EIO", {5, 29, 30}},
      {"fsync", "EIO", {5, 29, 30}},
      {"ftruncate", "EIO", {5, 29, 30}},
      {"rename", "EIO", {5}},
      {"unlink", "EIO", {5}},
  };
  return faults;
}

// Further errnos on a smaller sample of the same calls.
const std::vector<FaultKind>& OtherFaults() {
  static const std::vector<FaultKind> faults = {
      {"write", "EIO", {29}},
      {"write", "EFBIG", {101}},
      {"write", "EDQUOT", {101}},
      {"write", "SHORT", {101}},  // a partial write: completed, or failure 101
      {"pwrite", "SHORT", {101}},
      {"read", "SHORT", {100}},  // a partial read is no failure by itself
      {"pread", "SHORT", {100}},
      {"open", "EMFILE", {4, 20, 25, 30}},
      {"open", "ENOENT", {2, 20, 25, 30}},
      // Across file systems the destination is replaced through a copy beside it.
      {"rename", "EXDEV", {}, true},
  };
  return faults;
}

struct Task {
  const Scenario* scenario;
  const FaultKind* fault;
  unsigned long call;
};

std::map<std::string, std::string> InjectionEnvironment(const std::string& fault,
                                                        const std::string& countFile) {
  std::map<std::string, std::string> env{{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                                         {"QUILVEX_FAULT_COUNT_FILE", countFile}};
  if (!fault.empty()) env["QUILVEX_FAULT"] = fault;
  return env;
}

Expectation ExpectationFor(const Scenario& s) {
  Expectation e;
  e.filesBefore = s.files;
  e.destination = s.destination;
  e.expectedOutput = s.expected;
  return e;
}

std::map<std::string, unsigned long> CountCalls(const Scenario& s, std::string& failure) {
  TempDir work, scratch;
  for (const auto& [name, bytes] : s.files) work.Write(name, bytes);
  Outcome out = RunIsolated(work.path(), scratch.path(), s.args,
                            InjectionEnvironment("", scratch / "counts"));
  failure = CheckPromise(out, work.path(), ExpectationFor(s));
  if (failure.empty() && out.exitCode != 0) failure = "the counting run failed: " + out.output;
  return ReadCallCounts(scratch / "counts");
}

std::string RunOne(const Task& t) {
  TempDir work, scratch;
  for (const auto& [name, bytes] : t.scenario->files) work.Write(name, bytes);
  std::string fault =
      std::string(t.fault->kind) + ":" + std::to_string(t.call) + ":" + t.fault->error;
  Outcome out = RunIsolated(work.path(), scratch.path(), t.scenario->args,
                            InjectionEnvironment(fault, scratch / "counts"));
  Expectation e = ExpectationFor(*t.scenario);
  e.allowedFailureCodes = t.fault->allowed;
  e.mustSucceed = t.fault->mustSucceed;
  std::string why = CheckPromise(out, work.path(), e);
  if (why.empty() && ReadCallCounts(scratch / "counts")["injected"] != 1) {
    why = "the fault was not injected (the calls differ from the counting run)";
  }
  return why.empty() ? "" : t.scenario->name + " " + fault + ": " + why;
}

// Runs every task on a pool of threads; returns the broken promises.
std::vector<std::string> RunAll(const std::vector<Task>& tasks) {
  std::vector<std::string> failures;
  std::mutex lock;
  std::atomic<size_t> next{0};
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      for (size_t k; (k = next++) < tasks.size();) {
        std::string why = RunOne(tasks[k]);
        if (!why.empty()) {
          std::lock_guard<std::mutex> guard(lock);
          failures.push_back(why);
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  std::sort(failures.begin(), failures.end());
  return failures;
}

void FaultEveryCall(const Scenario& s) {
  std::string failure;
  std::map<std::string, unsigned long> counts = CountCalls(s, failure);
  ASSERT_EQ(failure, "") << s.name;
  ASSERT_GT(counts["open"], 0u) << "the preload library saw no call; is LD_PRELOAD honoured?";

  std::vector<Task> tasks;
  std::ostringstream summary;
  summary << "[faults] " << s.name << ":";
  for (const FaultKind& f : MainFaults()) {
    std::vector<unsigned long> calls = SampleCalls(counts[f.kind], s.sampleCap);
    for (unsigned long c : calls) tasks.push_back({&s, &f, c});
    summary << " " << f.kind << " " << calls.size() << "/" << counts[f.kind];
  }
  size_t mainTasks = tasks.size();
  for (const FaultKind& f : OtherFaults()) {
    for (unsigned long c : SampleCalls(counts[f.kind], 3)) tasks.push_back({&s, &f, c});
  }
  summary << "; other errnos " << tasks.size() - mainTasks << " runs";
  std::vector<std::string> failures = RunAll(tasks);
  std::cout << summary.str() << "; " << tasks.size() - failures.size() << "/" << tasks.size()
            << " held\n";
  for (const auto& f : failures) ADD_FAILURE() << f;
}

TEST(ReliabilityFaultInjection, CrLfSortWithIntermediateMergeOntoItsInput) {
  // 560,000 records with a one-byte key fill nine run files of 65,528 key records, so pass 2
  // makes one intermediate merge; the destination is the input, replaced at the end.
  Scenario s;
  s.name = "crlf";
  std::string text = CrLfLines(560000);
  s.files = {{"data.txt", text}};
  s.args = {"data.txt", "data.txt", "CRLF", "1(1)"};
  s.destination = "data.txt";
  s.expected = StableSortLines(text, "\r\n", 0, 1);
  s.sampleCap = 20;
  FaultEveryCall(s);
}

TEST(ReliabilityFaultInjection, FixedRecordsOverAnExistingDestination) {
  Scenario s;
  s.name = "fixed";
  std::string bytes = FixedRecords(100000, 10);
  s.files = {{"fixed.dat", bytes}, {"sorted.dat", "old contents\r\n"}};
  s.args = {"fixed.dat", "sorted.dat", "10", "1(4)"};
  s.destination = "sorted.dat";
  s.expected = StableSortFixed(bytes, 10, 0, 4);
  s.sampleCap = 40;
  FaultEveryCall(s);
}

TEST(ReliabilityFaultInjection, DbaseTableToANewDestination) {
  Scenario s;
  s.name = "dbase";
  std::vector<DbaseField> fields = {{"NAME", 'C', 12}, {"AMOUNT", 'N', 6}};
  std::vector<std::string> records = DbaseNameRecords(40000);
  s.files = {{"people.dbf", DbaseTable(fields, records)}};
  s.args = {"people.dbf", "people.srt", "DBASE", "1"};
  s.destination = "people.srt";
  s.expected = SortedDbaseByFirstField(fields, records, true);
  s.sampleCap = 40;
  FaultEveryCall(s);
}

TEST(ReliabilityFaultInjection, CommaDelimitedFromTwoInputs) {
  Scenario s;
  s.name = "comma";
  std::string a, b;
  uint32_t seed = 7;
  for (int i = 0; i < 30000; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string line =
        std::to_string(100000 + i) + ",\"" + static_cast<char>('A' + (seed >> 8) % 26) + "\"\r\n";
    (i % 2 ? b : a) += line;
  }
  s.files = {{"a.csv", a}, {"b.csv", b}, {"all.csv", "previous\r\n"}};
  s.args = {"a.csv+b.csv", "all.csv", "COMMA", "2"};
  s.destination = "all.csv";
  s.expected = StableSortLines(a + b, "\r\n", 8, 1);  // field 2 is the letter in quotes
  s.sampleCap = 40;
  FaultEveryCall(s);
}

// The existence test of the destination opens it (the third open, after the directory lock and
// the input); when that open fails although the file is there, the destination must not be
// created (emptied) over it: here it is the input itself.
TEST(ReliabilityFaultInjection, FailedExistenceTestDoesNotEmptyAnInputDestination) {
  std::string text = CrLfLines(2000);
  for (const char* fault : {"open:3:EMFILE", "open:3:EACCES", "open:3:ENOENT"}) {
    TempDir work, scratch;
    work.Write("data.txt", text);
    Outcome out = RunIsolated(work.path(), scratch.path(), {"data.txt", "data.txt"},
                              InjectionEnvironment(fault, scratch / "counts"));
    Expectation e;
    e.filesBefore = {{"data.txt", text}};
    e.destination = "data.txt";
    e.expectedOutput = StableSortLines(text, "\r\n", 0, 100);
    e.allowedFailureCodes = {2, 4, 5, 30};
    EXPECT_EQ(CheckPromise(out, work.path(), e), "") << fault;
  }
}

// /proc/meminfo with more pages dirty than any writeback budget leaves room for.
std::string MeminfoPastAnyBudget() {
  std::istringstream real(ReadFileBytes("/proc/meminfo"));
  std::string text;
  for (std::string line; std::getline(real, line);)
    text += (line.starts_with("Dirty:") ? "Dirty:          1000000000 kB" : line) + "\n";
  return text;
}

// In the child: /proc/meminfo replaced by `fake` in a private mount namespace.
bool ShowMeminfo(const std::string& fake) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(fake.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) == 0;
}

// Fault runs beside a build once failed because the program sized its writeback budget from the
// kernel's figures of dirty pages and made other writes past it, so the calls a run made
// depended on the pages the rest of the machine held dirty, and the counting run and a faulted
// run numbered their writes differently. The library hides the figures: a run that would see
// more pages dirty than any budget allows makes the very calls of a run on this machine.
TEST(ReliabilityFaultInjection, TheMachinesDirtyPagesDoNotChangeTheCallsOfARun) {
  if (std::system("unshare -m --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "no private mount namespace here";
  const std::string bytes = FixedRecords(100000, 10);
  TempDir scratch;
  scratch.Write("meminfo", MeminfoPastAnyBudget());
  std::map<std::string, unsigned long> calls[2];
  for (int dirty = 0; dirty < 2; ++dirty) {
    SCOPED_TRACE(dirty ? "past any budget" : "this machine's dirty pages");
    TempDir work;
    work.Write("fixed.dat", bytes);
    const std::string counts = scratch / ("counts" + std::to_string(dirty));
    RunOptions options;
    options.workingDirectory = work.path();
    options.standardInputFromNull = true;
    options.environment = InjectionEnvironment("", counts);
    if (dirty) options.inChild = [&] { return ShowMeminfo(scratch / "meminfo"); };
    const Outcome out = RunQuilvex({"fixed.dat", "sorted.dat", "10", "1(4)"}, options);
    ASSERT_EQ(out.exitCode, 0) << out.output << out.errors;
    EXPECT_TRUE(ReadFileBytes(work / "sorted.dat") == StableSortFixed(bytes, 10, 0, 4));
    calls[dirty] = ReadCallCounts(counts);
  }
  EXPECT_GT(calls[0]["pwrite"], 0u);
  EXPECT_EQ(calls[1], calls[0]);
}

}  // namespace
}  // namespace quilvex::test::reliability

#endif  // QUILVEX_FAULTINJECT_PATH
