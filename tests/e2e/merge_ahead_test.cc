// The merges of pass 1's full pools and the intermediate merges of pass 2 run on helper
// threads, and nobody can tell: each case runs once bound to one core (so the program stays on
// one thread) and once free to use the machine's cores, and the two runs must end alike: the
// same exit code, the same console transcript (failure places included), the same files left.
// The cases are those where a merge on a helper must give way: faults in its reads, writes and
// opens, a run-file name that exists already, few descriptors, a tight address-space limit, a
// file system nearly full, an abort while a merge of pass 1 is on the helper; and signals at
// random moments of pass 1 and pass 2.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "support/quicksort_orders.h"
#include "support/test_support.h"
#include "support/under_sanitizer.h"
#include "terminal_support.h"

namespace quilvex::test::reliability {
namespace {

// Lines of 58 pseudo-random letters and CR LF, sorted by 1(50): key records of 57 bytes, so
// 8 x 1,149 of them fill a run file.
constexpr size_t RecordsPerRun = 8 * (65535 / 57);
const std::vector<std::string> KeyArgs = {"", "1(50)"};

std::string LetterLines(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  text.reserve(n * 60);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 58; ++c) text += static_cast<char>('a' + random() % 26);
    text += "\r\n";
  }
  return text;
}

// 24 run files from pass 1: three intermediate merges (1-8, 9-16, 17-24) and the final one.
const std::string& Input24() {
  static const std::string text = LetterLines(24 * RecordsPerRun - 100, 7);
  return text;
}

bool MayUseSeveralCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

enum class Threads { One, Helpers };

struct Ended {
  Outcome out;
  std::map<std::string, std::string> left;     // every file of the directory after the run
  unsigned long injected = 0;                  // faults the preload library injected
  std::map<std::string, unsigned long> calls;  // the calls it saw, by kind
};

struct SortCase {
  std::map<std::string, std::string> files;                // written before the run
  std::vector<std::pair<std::string, std::string>> links;  // (existing, new name) hard links
  std::vector<std::string> args;
  std::string fault;        // QUILVEX_FAULT, or empty
  std::string shellPrefix;  // see RunOptions
};

std::map<std::string, std::string> FilesIn(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

Ended RunAs(Threads threads, const SortCase& s) {
  TempDir dir, scratch;
  for (const auto& [name, bytes] : s.files) dir.Write(name, bytes);
  for (const auto& [from, to] : s.links) link((dir / from).c_str(), (dir / to).c_str());
  RunOptions options;
  options.workingDirectory = dir.path();
  options.shellPrefix = s.shellPrefix;
  options.timeoutSeconds = 300;
  if (!s.fault.empty()) {
#ifdef QUILVEX_FAULTINJECT_PATH
    options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH},
                           {"QUILVEX_FAULT", s.fault},
                           {"QUILVEX_FAULT_COUNT_FILE", scratch / "counts"}};
#endif
  }
  if (threads == Threads::One) options.inChild = BindToOneCore;
  Ended ended;
  ended.out = RunQuilvex(s.args, options);
  ended.left = FilesIn(dir.path());
  if (!s.fault.empty()) {
    ended.calls = ReadCallCounts(scratch / "counts");
    ended.injected = ended.calls["injected"];
  }
  return ended;
}

std::string Describe(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += name + " (" + std::to_string(bytes.size()) + ") ";
  return text;
}

// Runs the case on one thread and with the helpers; the two must end alike. Returns both.
std::pair<Ended, Ended> ExpectAsOnOneThread(const SortCase& s, const std::string& what) {
  SCOPED_TRACE(what);
  Ended one = RunAs(Threads::One, s);
  Ended helpers = RunAs(Threads::Helpers, s);
  EXPECT_EQ(helpers.out.signal, 0) << helpers.out.output << helpers.out.errors;
  EXPECT_EQ(helpers.out.exitCode, one.out.exitCode) << helpers.out.output << helpers.out.errors;
  EXPECT_EQ(helpers.out.output, one.out.output);
  EXPECT_EQ(helpers.left.size(), one.left.size())
      << "one thread: " << Describe(one.left) << "\nhelpers: " << Describe(helpers.left);
  EXPECT_TRUE(helpers.left == one.left)
      << "one thread: " << Describe(one.left) << "\nhelpers: " << Describe(helpers.left);
  return {std::move(one), std::move(helpers)};
}

// A sort of lines of seed `seed` that pass 1 writes into `runs` run files.
SortCase SortOfRuns(size_t runs, uint32_t seed) {
  SortCase s;
  s.files = {{"in.txt", LetterLines(runs * RecordsPerRun - 100, seed)}};
  s.args = {"in.txt", "out.txt"};
  s.args.insert(s.args.end(), KeyArgs.begin(), KeyArgs.end());
  return s;
}

SortCase SortOf24() {
  SortCase s;
  s.files = {{"in.txt", Input24()}};
  s.args = {"in.txt", "out.txt"};
  s.args.insert(s.args.end(), KeyArgs.begin(), KeyArgs.end());
  return s;
}

TEST(MergeAhead, ASortEndsAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  const auto [one, helpers] = ExpectAsOnOneThread(SortOf24(), "a plain sort");
  EXPECT_EQ(one.out.exitCode, 0) << one.out.output;
  EXPECT_EQ(one.out.output, SuccessTranscript);
  EXPECT_TRUE(one.left.at("out.txt") == StableSortLines(Input24(), "\r\n", 0, 50));
}

// ---- faults on the helpers' calls ------------------------------------------------------

#ifdef QUILVEX_FAULTINJECT_PATH
// The number of the first call of `kind` in pass 2: the smallest N whose sticky fault from N on
// still lets pass 1 complete, on one thread.
unsigned long FirstCallInPass2(SortCase s, const std::string& kind, const std::string& error) {
  auto failsInPass2 = [&](unsigned long n) {
    s.fault = kind + ":" + std::to_string(n) + "+:" + error;
    return RunAs(Threads::One, s).out.output.find("First pass complete.") != std::string::npos;
  };
  unsigned long low = 0, high = 1;
  while (!failsInPass2(high)) {
    low = high;
    high *= 2;
    if (high >= 1u << 20) return 0;
  }
  while (high - low > 1) {
    const unsigned long middle = low + (high - low) / 2;
    (failsInPass2(middle) ? high : low) = middle;
  }
  return high;
}

// A fault from the first call of its kind in pass 2 on (every later call fails too) meets the
// merges run ahead first: each of them fails and gives way, and the merge at its turn on the
// program's thread fails as it does on one thread, with the same report at the same place.
TEST(MergeAhead, FaultsInTheHelpersCallsEndAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  struct Case {
    const char* kind;
    const char* error;
    int exitCode;
  };
  const Case cases[] = {
      {"open", "EMFILE", 4},      // opening an input run file, or creating the run file
      {"pread", "EIO", 30},       // reading an input run file
      {"pwrite", "ENOSPC", 101},  // writing the new run file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SortCase s = SortOf24();
    const unsigned long first = FirstCallInPass2(s, c.kind, c.error);
    ASSERT_GT(first, 0u) << "no call of the kind in pass 2";
    s.fault = std::string(c.kind) + ":" + std::to_string(first) + "+:" + c.error;
    const auto [one, helpers] = ExpectAsOnOneThread(s, s.fault);
    EXPECT_EQ(one.out.exitCode, c.exitCode) << one.out.output;
    EXPECT_GE(helpers.injected, one.injected);
  }
}

// The merges run ahead empty their own inputs on their helpers: a failed truncation there is
// the run's failure report at that merge's turn, after its progress texts, from the place and
// with the exit code one thread shows, and the run leaves the files one thread leaves. Sixteen
// run files: merge 1 (runs 1-8) runs on the program's thread, which reaches it first, merge 2
// (runs 9-16) ahead on a helper, which empties its inputs once merge 1 is complete. The fault
// from the first truncation of each merge on, and from the second one of merge 2 on: a merge
// run again at its turn would find its first input emptied and end with another report.
TEST(MergeAhead, AFailedTruncationOnAHelperIsReportedAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  SortCase s = SortOfRuns(16, 3);
  const unsigned long first = FirstCallInPass2(s, "ftruncate", "EIO");
  ASSERT_GT(first, 0u) << "no truncation in pass 2";
  for (unsigned long offset : {0ul, 8ul, 9ul}) {
    s.fault = "ftruncate:" + std::to_string(first + offset) + "+:EIO";
    const auto [one, helpers] = ExpectAsOnOneThread(s, s.fault);
    EXPECT_EQ(one.out.exitCode, 29) << one.out.output;  // a write fault (EIO)
    EXPECT_NE(one.out.output.find("Output sorted data: Merging Keys...  Runtime error 029 at "),
              std::string::npos)
        << one.out.output;
  }
}

// Eight run files: the final merge reads them directly (no merge runs ahead), and its output
// writes are the run's last pwrite calls. A fault in one of them (from the first, in the middle,
// the last; one call or every call from there on; a short transfer, which the write completes)
// ends the run as on one thread: the same report from the write's place, the output holding the
// bytes written before it.
TEST(MergeAhead, FaultsInTheFinalMergesWritesEndAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  SortCase s = SortOfRuns(8, 5);
  s.fault = "pwrite:100000000:EIO";  // never met: the calls are counted
  const Ended whole = RunAs(Threads::One, s);
  ASSERT_EQ(whole.out.exitCode, 0) << whole.out.output;
  const unsigned long last = whole.calls.at("pwrite");
  const unsigned long outputWrites = (8 * RecordsPerRun - 100) * 60 / (64 * 1024);
  ASSERT_GT(last, outputWrites);
  const unsigned long first = last - outputWrites + 1;
  struct Case {
    unsigned long call;
    const char* how;
    int exitCode;
  };
  const Case cases[] = {
      {first, "+:ENOSPC", 101}, {first + 20, ":EIO", 29}, {first + 20, "+:EFBIG", 101},
      {last, ":EIO", 29},       {first + 5, ":SHORT", 0},
  };
  for (const Case& c : cases) {
    s.fault = "pwrite:" + std::to_string(c.call) + c.how;
    const auto [one, helpers] = ExpectAsOnOneThread(s, s.fault);
    EXPECT_EQ(one.out.exitCode, c.exitCode) << one.out.output;
    EXPECT_EQ(helpers.injected, one.injected);
  }
}

// The last intermediate merges still empty their inputs on their helpers when their turns come:
// each is taken over once its helper has ended, and the final merge begins only after that.
// 24 run files: merge 1 (runs 1-8) on the program's thread, merges 2 and 3 ahead on helpers,
// whose truncations are held back 100 ms each. Whatever ends the run ends it as on one thread:
// the emptying done, a failed truncation (reported at merge 2's turn, the output left empty,
// merge 3's run file not left), a size limit met by the final merge's output (the bytes written
// up to it are in the output, the report is the write's).
TEST(MergeAhead, TheLastMergesStillEmptyingEndAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  SortCase s = SortOf24();
  const unsigned long first = FirstCallInPass2(s, "ftruncate", "EIO");
  ASSERT_GT(first, 0u) << "no truncation in pass 2";
  const std::string helpersCalls = std::to_string(first + 8) + "+";  // merge 1 makes 8 first
  const std::string slow = "ftruncate:" + helpersCalls + ":SLOW";
  struct Case {
    const char* what;
    std::string fault;
    const char* shellPrefix;
    int exitCode;
  };
  // ulimit -f 10000: 5 or 10 MB, whichever the shell's block: above every run file (4.2 MB),
  // below the output (13 MB).
  const Case cases[] = {
      {"the emptying held back", slow, "", 0},
      // Held back 500 ms before it fails: the merges after it run ahead meanwhile, as far as
      // the machine's cores allow.
      {"a failed emptying",
       slow + "," + slow + "," + slow + "," + slow + "," + slow + ",ftruncate:" + helpersCalls +
           ":EIO",
       "", 29},
      {"a size limit in the final merge", slow, "ulimit -f 10000;", 101},
  };
  unsigned long opensOfAWholeRun = 0;
  for (const Case& c : cases) {
    s.fault = c.fault;
    s.shellPrefix = c.shellPrefix;
    const auto [one, helpers] = ExpectAsOnOneThread(s, c.what);
    EXPECT_EQ(one.out.exitCode, c.exitCode) << one.out.output;
    // The helpers' run makes the opens of one thread. After the failed emptying: one thread
    // stopped at merge 2's turn; the helpers' run made at least its opens and at most those of a
    // whole run. How many of the later merges had begun ahead when the failure came depends on
    // the cores the machine gives: a merge that no helper has begun by its turn runs on the
    // program's thread, and after the failure not at all.
    if (c.exitCode != 29) {
      EXPECT_EQ(helpers.calls.at("open"), one.calls.at("open")) << c.what;
      opensOfAWholeRun = helpers.calls.at("open");
    } else {
      EXPECT_GE(helpers.calls.at("open"), one.calls.at("open")) << c.what;
      EXPECT_LE(helpers.calls.at("open"), opensOfAWholeRun) << c.what;
    }
    if (c.exitCode == 0) {
      EXPECT_TRUE(helpers.left.at("out.txt") == StableSortLines(Input24(), "\r\n", 0, 50));
    }
  }
}

#endif

// ---- pass 1's merges on a helper ----------------------------------------------------------

#ifdef QUILVEX_FAULTINJECT_PATH
// A fault from the first write of run 1 or of run 2 on (eight writes a run file), or from the
// creation of run 1 on, as a full disk or a descriptor limit is, meets the merge of a full pool
// on the helper first (or the creation, on the program's thread, of the file the helper is to
// write): it fails there, runs again on the program's thread from the same buffers and fails as
// on one thread, with the same report at the same place and the run files of one thread left.
TEST(MergeAhead, FaultsInPassOnesRunFilesEndAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs on a helper";
  SortCase s = SortOf24();
  // The creation of run 1: the first open whose failure ends pass 1 at its first merge.
  unsigned long creation = 0;
  for (unsigned long n = 1; n <= 16 && creation == 0; ++n) {
    s.fault = "open:" + std::to_string(n) + "+:EMFILE";
    const Ended e = RunAs(Threads::One, s);
    if (e.out.output.find("Sorting:  Merging Keys...  Runtime error") != std::string::npos) {
      creation = n;
    }
  }
  ASSERT_NE(creation, 0u) << "no open creates run 1";
  const std::string faults[] = {"pwrite:1+:ENOSPC", "pwrite:9+:EFBIG", "pwrite:9+:EIO",
                                "open:" + std::to_string(creation) + "+:EMFILE"};
  for (const std::string& fault : faults) {
    s.fault = fault;
    const auto [one, helpers] = ExpectAsOnOneThread(s, fault);
    EXPECT_NE(one.out.exitCode, 0) << one.out.output;
    EXPECT_EQ(one.out.output.find("First pass complete."), std::string::npos) << one.out.output;
    EXPECT_GT(helpers.injected, 0u);
  }
}
#endif

// A file system that fills in pass 1 (a small tmpfs in a private mount namespace), and a file
// size limit below a run file's size: the merge on the helper fails, its file is erased, and
// the merge at the program's thread fails at the very byte one thread fails at.
TEST(MergeAhead, ADiskFullOrASizeLimitInPassOneEndsAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs on a helper";
  {
    SortCase s = SortOf24();
    s.shellPrefix = "ulimit -f 400;";
    const auto [one, helpers] = ExpectAsOnOneThread(s, "ulimit -f 400");
    EXPECT_EQ(one.out.exitCode, 101) << one.out.output;
  }
  if (std::system("unshare -m --propagation private true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  for (const char* size : {"14m", "16m", "19m", "22m"}) {
    SortCase s = SortOf24();
    s.shellPrefix = std::string("mkdir disk && unshare -m --propagation private sh -c '") +
                    "mount -t tmpfs -o size=" + size +
                    " quilvex disk && cp in.txt disk/ && cd disk && shift && \"$@\"; s=$?; "
                    "sha1sum -- * | sort > ../left.txt; exit $s' --";
    const auto [one, helpers] = ExpectAsOnOneThread(s, std::string("tmpfs of ") + size);
    EXPECT_EQ(one.out.exitCode, 101) << one.out.output;
    EXPECT_EQ(one.out.output.find("First pass complete."), std::string::npos) << one.out.output;
  }
}

// An input whose first buffer of key records after a full pool is in the order that makes
// the quicksort of the buffer end the run with error 10, while the pool before it is merged
// on the helper: that merge is taken over before the abort, so its run file is left complete,
// as on one thread.
TEST(MergeAhead, Error10WhileAFullPoolIsMergedOnTheHelperLeavesItsRunFile) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs on a helper";
  // Key 1(4), key records of 11 bytes: 5,957 a buffer. Each key is a rank in four letters.
  constexpr uint32_t PerBuffer = 65535 / 11;
  auto keyOf = [](uint32_t rank) {
    std::string key;
    for (int shift = 12; shift >= 0; shift -= 4)
      key += static_cast<char>('a' + ((rank >> shift) & 15));
    return key;
  };
  std::mt19937 random(3);
  std::string text;
  for (uint32_t r = 0; r < 8 * PerBuffer; ++r) text += keyOf(random() % 60000) + "xy\r\n";
  for (uint32_t rank : PivotIsAlwaysTheLargest(PerBuffer)) text += keyOf(rank) + "xy\r\n";
  SortCase s;
  s.files = {{"in.txt", text}, {"out.txt", "previous\r\n"}};
  s.args = {"in.txt", "out.txt", "", "1(4)"};
  const auto [one, helpers] = ExpectAsOnOneThread(s, "error 10 in pass 1");
  EXPECT_EQ(one.out.exitCode, 10) << one.out.output;
  EXPECT_EQ(one.left.count("$SortKey.1"), 1u) << Describe(one.left);
  EXPECT_EQ(one.left.at("out.txt"), "previous\r\n");
}

// Key records of 11 bytes (key 1(4)), 5,957 a buffer, in records of four letters, "xy" and
// CR LF; each key is a rank in four letters.
constexpr uint32_t PerBufferOf4 = 65535 / 11;

std::string KeyOfRank(uint32_t rank) {
  std::string key;
  for (int shift = 12; shift >= 0; shift -= 4)
    key += static_cast<char>('a' + ((rank >> shift) & 15));
  return key;
}

std::string RandomBuffersOf4(uint32_t buffers, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  for (uint32_t r = 0; r < buffers * PerBufferOf4; ++r)
    text += KeyOfRank(random() % 60000) + "xy\r\n";
  return text;
}

// The sorts of full buffers run on a worker thread while the next buffer fills: a buffer in
// the order that makes the quicksort end the run with error 10 still ends it there, before
// anything that follows it in the input (more buffers, a record too long, the end of the
// input, a full pool), with the same transcript on a terminal, and the files one thread leaves.
TEST(MergeAhead, Error10InABufferSortedOnTheHandoffThreadEndsAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs on a helper";
  std::string overflowing;
  for (uint32_t rank : PivotIsAlwaysTheLargest(PerBufferOf4))
    overflowing += KeyOfRank(rank) + "xy\r\n";
  const std::string tooLong = std::string(70000, 'z') + "\r\n";
  struct Case {
    const char* what;
    uint32_t buffersBefore;  // random buffers before the one that overflows
    std::string after;
    bool runFileLeft;  // a full pool before it: $SortKey.1 is left
  } cases[] = {
      {"the first buffer, the input ending with it", 0, "", false},
      {"the first buffer, more buffers after it", 0, RandomBuffersOf4(3, 5), false},
      {"the third buffer, a record too long right after it", 2, tooLong, false},
      {"the seventh buffer, a full pool right after it", 6, RandomBuffersOf4(2, 6), false},
      {"the second buffer after a full pool, a record too long after it", 9, "abcdxy\r\n" + tooLong,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SortCase s;
    s.files = {{"in.txt", RandomBuffersOf4(c.buffersBefore, 4) + overflowing + c.after},
               {"out.txt", "previous\r\n"}};
    s.args = {"in.txt", "out.txt", "", "1(4)"};
    const auto [one, helpers] = ExpectAsOnOneThread(s, c.what);
    EXPECT_EQ(one.out.exitCode, 10) << one.out.output;
    EXPECT_EQ(one.left.count("$SortKey.1"), c.runFileLeft ? 1u : 0u) << Describe(one.left);
    EXPECT_EQ(one.left.at("out.txt"), "previous\r\n");

    // On a terminal, where the progress texts are shown: every byte alike.
    TerminalOutcome onTerminal[2];
    for (int threads = 0; threads < 2; ++threads) {
      TempDir dir;
      dir.Write("in.txt", s.files.at("in.txt"));
      onTerminal[threads] = RunOnTerminal(dir.path(), s.args, Typing(""), "",
                                          threads == 0 ? BindToOneCore : std::function<bool()>());
    }
    EXPECT_EQ(onTerminal[0].exitCode, 10) << onTerminal[0].output;
    EXPECT_EQ(onTerminal[1].exitCode, 10) << onTerminal[1].output;
    EXPECT_EQ(onTerminal[1].output, onTerminal[0].output);
    EXPECT_NE(onTerminal[0].output.find("Sorting Keys"), std::string::npos) << onTerminal[0].output;
  }
}

// A file under the name of a run file of pass 1: the merge of its pool runs on the program's
// thread as always, which empties a plain file and takes it, and leaves an input under that
// name alone (error 11); a directory under that name is the failure report at its creation.
TEST(MergeAhead, AnExistingRunFileNameInPassOneIsLeftToTheProgramsThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs on a helper";
  {
    SortCase s = SortOf24();
    s.files["$SortKey.3"] = "a file of the user's";
    const auto [one, helpers] = ExpectAsOnOneThread(s, "a plain file");
    EXPECT_EQ(one.out.exitCode, 0) << one.out.output;
    EXPECT_TRUE(helpers.left.at("out.txt") == StableSortLines(Input24(), "\r\n", 0, 50));
  }
  {
    SortCase s = SortOf24();
    s.links = {{"in.txt", "$SortKey.3"}};
    const auto [one, helpers] = ExpectAsOnOneThread(s, "the input under that name");
    EXPECT_EQ(one.out.exitCode, 11) << one.out.output;
    EXPECT_TRUE(helpers.left.at("in.txt") == Input24());
  }
  {
    SortCase s = SortOf24();
    s.shellPrefix = "mkdir '$SortKey.3';";
    const auto [one, helpers] = ExpectAsOnOneThread(s, "a directory under that name");
    EXPECT_NE(one.out.exitCode, 0) << one.out.output;
  }
}

// ---- merges that give way ----------------------------------------------------------------

// Merge 2 (runs 9-16) writes run 26, the first one a helper writes. A file of that name is
// never emptied by a merge run ahead: that merge runs at its turn as on one thread, which
// empties a plain file and takes it, and leaves an input under that name alone (error 11).
TEST(MergeAhead, AnExistingRunFileNameIsLeftToTheMergesTurn) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  {
    SortCase s = SortOf24();
    s.files["$SortKey.26"] = "a file of the user's";
    const auto [one, helpers] = ExpectAsOnOneThread(s, "a plain file");
    EXPECT_EQ(one.out.exitCode, 0) << one.out.output;
  }
  {
    SortCase s = SortOf24();
    s.links = {{"in.txt", "$SortKey.26"}};
    const auto [one, helpers] = ExpectAsOnOneThread(s, "the input under that name");
    EXPECT_EQ(one.out.exitCode, 11) << one.out.output;
    EXPECT_TRUE(helpers.left.at("in.txt") == Input24());
  }
}

// Few descriptors: the helpers hold no descriptor the program's thread may need (there are
// only as many of them as the limit leaves room for beside it, none at the tightest limits),
// so every limit ends as it does on one thread: sorted, or the failure report where one
// thread runs short too.
TEST(MergeAhead, FewDescriptorsNeverRunShortBecauseOfTheHelpers) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  for (int limit : {12, 14, 16, 18, 20, 24, 32, 48}) {
    SortCase s = SortOf24();
    s.shellPrefix = "ulimit -n " + std::to_string(limit) + ";";
    ExpectAsOnOneThread(s, "ulimit -n " + std::to_string(limit));
  }
}

// An address-space limit: the helpers' memory is taken only where the pool comes out as on
// one thread, so every limit sizes it alike (the same error 10 or 203, or a sort).
TEST(MergeAhead, AnAddressSpaceLimitSizesThePoolAsOnOneThread) {
#ifdef QUILVEX_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers' shadow memory cannot run under ulimit -v";
#endif
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  // From where nothing runs to where the pool has all eight buffers and more.
  for (unsigned kb = 4096; kb <= 20480; kb += 512) {
    SortCase s = SortOf24();
    s.shellPrefix = "ulimit -v " + std::to_string(kb) + ";";
    ExpectAsOnOneThread(s, "ulimit -v " + std::to_string(kb));
  }
}

// A file system nearly full (a small tmpfs in a private mount namespace): a merge runs ahead
// only where the room left exceeds what the merges in flight may write, so every size ends
// as on one thread, full or not.
TEST(MergeAhead, ANearlyFullFileSystemEndsAsOnOneThread) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  if (std::system("unshare -m --propagation private true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  for (const char* size : {"30m", "38m", "42m", "46m", "60m", "100m", "140m"}) {
    SortCase s = SortOf24();
    // The run in the tmpfs; what it left there is listed beside it before the mount goes.
    s.shellPrefix = std::string("mkdir disk && unshare -m --propagation private sh -c '") +
                    "mount -t tmpfs -o size=" + size +
                    " quilvex disk && cp in.txt disk/ && cd disk && shift && \"$@\"; s=$?; "
                    "sha1sum -- * | sort > ../left.txt; exit $s' --";
    ExpectAsOnOneThread(s, std::string("tmpfs of ") + size);
  }
}

// ---- signals -------------------------------------------------------------------------------

// Run numbers 1..M, every one of them there: a state the run on one thread passes through.
// Empty when the run files left are numbered without a gap: 1 up to the highest, or, when the
// signal came while the clean-up at the end erased them from 1 upward, the lowest left up to
// the highest.
std::string RunFilesInOrder(const std::map<std::string, uint64_t>& sizes) {
  uint32_t lowest = std::numeric_limits<uint32_t>::max(), highest = 0, count = 0;
  for (const auto& [name, size] : sizes) {
    if (name.rfind("$SortKey.", 0) != 0) continue;
    const uint32_t number = static_cast<uint32_t>(std::stoul(name.substr(9)));
    lowest = std::min(lowest, number);
    highest = std::max(highest, number);
    ++count;
  }
  if (count == 0 || count == highest - lowest + 1) return "";
  return std::to_string(count) + " run files from " + std::to_string(lowest) + " up to " +
         std::to_string(highest);
}

// A run ended by a signal leaves the destination as it was, or complete: a signal that comes
// after the destination was replaced, in the moment before the exit, ends a run that is done.
// Then the transcript is whole and nothing but the input and the destination is left.
void ExpectUntouchedOrComplete(const Outcome& out, const TempDir& dir, const std::string& sorted) {
  const std::string destination = dir.Read("out.txt");
  if (destination == "previous\r\n") return;
  EXPECT_TRUE(destination == sorted) << "the destination is neither as it was nor complete";
  EXPECT_EQ(out.output, SuccessTranscript);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.txt", "out.txt"}));
}

std::map<std::string, uint64_t> SizesIn(const std::string& directory) {
  std::map<std::string, uint64_t> sizes;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) sizes[entry.path().filename().string()] = entry.file_size();
  }
  return sizes;
}

// SIGINT (swallowed by the break guard), SIGTERM and SIGKILL at moments spread over pass 2 of
// a sort of 100 run files: the sort completes, or the destination is as it was (or complete,
// when the signal came after its replacement); nothing is written after the program ended; the
// transcript is what one thread shows up to then; and after SIGTERM the run files are numbered
// without a gap, as on one thread (the files of the merges run ahead are erased first). SIGKILL
// leaves what it leaves.
TEST(MergeAhead, SignalsInPass2LeaveWhatOneThreadLeaves) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs ahead";
  constexpr size_t Runs = 100;
  const std::string text = LetterLines(Runs * RecordsPerRun - 50, 11);
  const std::string sorted = StableSortLines(text, "\r\n", 0, 50);
  const std::string firstOfPass2 = "$SortKey." + std::to_string(Runs + 1);
  std::mt19937 random(20);
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    for (int round = 0; round < 3; ++round) {
      const int delayMs = static_cast<int>(random() % 400);
      SCOPED_TRACE(std::string(strsignal(signal)) + " " + std::to_string(delayMs) +
                   " ms into pass 2");
      TempDir dir;
      dir.Write("in.txt", text);
      dir.Write("out.txt", "previous\r\n");
      RunOptions options;
      options.workingDirectory = dir.path();
      options.timeoutSeconds = 300;
      bool sent = false;
      options.whileRunning = [&](int pid) {
        if (!WaitForFile(dir / firstOfPass2, pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        sent = kill(pid, signal) == 0;
      };
      std::vector<std::string> args = {"in.txt", "out.txt"};
      args.insert(args.end(), KeyArgs.begin(), KeyArgs.end());
      const Outcome out = RunQuilvex(args, options);
      ASSERT_TRUE(sent) << "pass 2 was not seen: " << out.output;
      const auto after = SizesIn(dir.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(SizesIn(dir.path()), after) << "a file changed after the program ended";
      EXPECT_TRUE(dir.Read("in.txt") == text);
      if (out.exitCode == 0) {
        EXPECT_EQ(out.output, SuccessTranscript);
        EXPECT_TRUE(dir.Read("out.txt") == sorted);
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.txt", "out.txt"}));
        continue;
      }
      EXPECT_NE(signal, SIGINT) << out.output;
      EXPECT_EQ(out.signal, signal) << out.output << out.errors;
      ExpectUntouchedOrComplete(out, dir, sorted);
      EXPECT_EQ(SuccessTranscript.rfind(out.output, 0), 0u) << out.output;
      if (signal == SIGTERM) {
        EXPECT_EQ(RunFilesInOrder(after), "");
      }
    }
  }
}

// SIGINT (swallowed by the break guard), SIGTERM and SIGKILL at moments spread over pass 1 of
// a sort of 60 run files, while full pools are merged on the helper: the sort completes, or
// the destination is as it was (or complete); nothing is written after the program ended; and
// after SIGTERM the run files are numbered without a gap and, in pass 1, all but the last
// complete, as on one thread (the file of a merge still on the helper is erased first).
TEST(MergeAhead, SignalsInPass1LeaveWhatOneThreadLeaves) {
  if (!MayUseSeveralCores()) GTEST_SKIP() << "one core: nothing runs on a helper";
  constexpr size_t Runs = 60;
  const std::string text = LetterLines(Runs * RecordsPerRun - 50, 13);
  const std::string sorted = StableSortLines(text, "\r\n", 0, 50);
  std::mt19937 random(21);
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    for (int round = 0; round < 3; ++round) {
      const int delayMs = static_cast<int>(random() % 40);
      SCOPED_TRACE(std::string(strsignal(signal)) + " " + std::to_string(delayMs) +
                   " ms after run 2 of pass 1");
      TempDir dir;
      dir.Write("in.txt", text);
      dir.Write("out.txt", "previous\r\n");
      RunOptions options;
      options.workingDirectory = dir.path();
      options.timeoutSeconds = 300;
      bool sent = false;
      options.whileRunning = [&](int pid) {
        if (!WaitForFile(dir / "$SortKey.2", pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        sent = kill(pid, signal) == 0;
      };
      std::vector<std::string> args = {"in.txt", "out.txt"};
      args.insert(args.end(), KeyArgs.begin(), KeyArgs.end());
      const Outcome out = RunQuilvex(args, options);
      ASSERT_TRUE(sent) << "pass 1 was not seen: " << out.output;
      const auto after = SizesIn(dir.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(SizesIn(dir.path()), after) << "a file changed after the program ended";
      EXPECT_TRUE(dir.Read("in.txt") == text);
      if (out.exitCode == 0) {
        EXPECT_EQ(out.output, SuccessTranscript);
        EXPECT_TRUE(dir.Read("out.txt") == sorted);
        continue;
      }
      EXPECT_NE(signal, SIGINT) << out.output;
      EXPECT_EQ(out.signal, signal) << out.output << out.errors;
      ExpectUntouchedOrComplete(out, dir, sorted);
      EXPECT_EQ(SuccessTranscript.rfind(out.output, 0), 0u) << out.output;
      if (signal != SIGTERM) continue;
      EXPECT_EQ(RunFilesInOrder(after), "");
      if (out.output.find("First pass complete.") != std::string::npos) continue;  // pass 2
      uint32_t highest = 0;
      for (const auto& [name, size] : after) {
        if (name.rfind("$SortKey.", 0) == 0)
          highest = std::max<uint32_t>(highest, std::stoul(name.substr(9)));
      }
      for (uint32_t run = 1; run < highest; ++run) {
        EXPECT_EQ(after.at("$SortKey." + std::to_string(run)), RecordsPerRun * 57) << run;
      }
    }
  }
}

}  // namespace
}  // namespace quilvex::test::reliability
