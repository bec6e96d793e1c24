// A dBASE table and its memo file are replaced as a pair. Every file system call of the
// replacement (and every open) fails once in turn, and every step of it is interrupted by
// SIGTERM, SIGHUP and SIGINT: the destination's table and memo file are afterwards the old pair
// or the new one, byte for byte, never one of each, and no hidden copy ".Quilvex-XXXXXX" is
// left. The cases: an existing destination with and without a memo file, a new destination
// beside a stale memo file and without one, a destination reached through a link into another
// directory (the table and the memo file in different directories), and the destination across
// file systems and on a file system that refuses the exchange of two names (both steered with
// a fault of the first rename).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using test::RunOptions;
using test::RunQuilvex;
using test::RunResult;
using test::TempDir;

const std::string Python = "/usr/bin/python3";
const std::string Fixtures = std::string(QUILVEX_SOURCE_DIR) + "/tests/fixtures/dbase/";
const std::string OldTable = "old table";
const std::string OldMemo = "old memo blocks";

bool ProducerAvailable() {
  return std::system((Python + " -c 'import dbf' 2>/dev/null").c_str()) == 0;
}

// The memo table of the fixtures (memo.dbf and memo.dbt, version 0x83), and what it sorts to.
struct MemoTable {
  std::string table, memo, sorted;
};

const MemoTable& Tables() {
  static const MemoTable tables = [] {
    MemoTable made;
    TempDir dir;
    const std::string command = Python + " " + Fixtures + "make_tables.py " + dir.path();
    if (std::system(command.c_str()) != 0) return made;
    made.table = dir.Read("memo.dbf");
    made.memo = dir.Read("memo.dbt");
    if (test::RunIn(dir, {"memo.dbf", "sorted.dbf", "dbase", "1"}).exitCode == 0) {
      made.sorted = dir.Read("sorted.dbf");
    }
    return made;
  }();
  return tables;
}

struct Scenario {
  const char* what;
  std::string destination;  // as given on the command line
  std::string table;        // where the destination's table lies
  std::string memo;         // the destination's memo file
  bool oldTable;            // the destination exists before the run
  bool oldMemo;             // and so does its memo file
  std::string steering;     // faults that choose the way of the replacement
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.what; }

const Scenario Scenarios[] = {
    {"existing table and memo file", "old.dbf", "old.dbf", "old.dbt", true, true, ""},
    {"existing table without a memo file", "old.dbf", "old.dbf", "old.dbt", true, false, ""},
    {"new table beside a stale memo file", "new.dbf", "new.dbf", "new.dbt", false, true, ""},
    {"new table", "new.dbf", "new.dbf", "new.dbt", false, false, ""},
    {"table through a link into another directory", "link.dbf", "store/real.dbf", "link.dbt", true,
     true, ""},
    {"across file systems", "old.dbf", "old.dbf", "old.dbt", true, true, "rename:1:EXDEV"},
    {"no exchange on the file system", "old.dbf", "old.dbf", "old.dbt", true, true,
     "rename:1:EINVAL"},
    {"across file systems, no exchange there", "old.dbf", "old.dbf", "old.dbt", true, true,
     "rename:1:EXDEV,rename:2:EINVAL"},
};

void Prepare(const TempDir& dir, const Scenario& s) {
  dir.Write("memo.dbf", Tables().table);
  dir.Write("memo.dbt", Tables().memo);
  ASSERT_EQ(mkdir((dir / "store").c_str(), 0755), 0);
  if (s.destination == "link.dbf") {
    ASSERT_EQ(symlink("store/real.dbf", (dir / "link.dbf").c_str()), 0);
  }
  if (s.oldTable) dir.Write(s.table, OldTable);
  if (s.oldMemo) dir.Write(s.memo, OldMemo);
}

// The hidden files of the run's directory and of its subdirectory "store".
std::vector<std::string> HiddenFiles(const TempDir& dir) {
  std::vector<std::string> hidden;
  for (const std::string sub : {"", "store/"}) {
    DIR* listing = ::opendir((dir / sub).c_str());
    if (listing == nullptr) continue;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.starts_with(".Quilvex-")) hidden.push_back(sub + name);
    }
    ::closedir(listing);
  }
  return hidden;
}

// What the destination's pair is after a run: "old", "new", or a description of the mix.
std::string PairAfter(const TempDir& dir, const Scenario& s) {
  const std::string table = dir.Exists(s.table) ? dir.Read(s.table) : "<none>";
  const std::string memo = dir.Exists(s.memo) ? dir.Read(s.memo) : "<none>";
  if (table == Tables().sorted && memo == Tables().memo) return "new";
  // A new destination is created at the start and stays whatever the run left in it.
  const bool tableOld = s.oldTable ? table == OldTable : true;
  const bool memoOld = s.oldMemo ? memo == OldMemo : memo == "<none>";
  if (tableOld && memoOld) return "old";
  return "table " +
         std::string(table == Tables().sorted ? "new"
                     : table == OldTable      ? "old"
                                              : "other") +
         ", memo " +
         (memo == Tables().memo ? "new"
          : memo == OldMemo     ? "old"
                                : memo);
}

// The checks every run shares: the pair, the inputs, no hidden copy.
void CheckPair(const TempDir& dir, const Scenario& s, const RunResult& r, bool newPairRequired) {
  EXPECT_FALSE(r.timedOut);
  const std::string pair = PairAfter(dir, s);
  if (newPairRequired) {
    EXPECT_EQ(pair, "new") << r.output;
  } else {
    EXPECT_TRUE(pair == "old" || pair == "new") << pair << "\n" << r.output;
  }
  EXPECT_TRUE(dir.Read("memo.dbf") == Tables().table);
  EXPECT_TRUE(dir.Read("memo.dbt") == Tables().memo);
  EXPECT_EQ(HiddenFiles(dir), std::vector<std::string>{});
}

RunOptions OptionsFor(const TempDir& dir, const std::string& faults) {
  RunOptions options;
  options.standardInputFromNull = true;
  options.workingDirectory = dir.path();
  options.environment = {{"LD_PRELOAD", QUILVEX_FAULTINJECT_PATH}};
  if (!faults.empty()) options.environment["QUILVEX_FAULT"] = faults;
  return options;
}

std::string Joined(const std::string& steering, const std::string& fault) {
  return steering.empty() ? fault : steering + "," + fault;
}

// The calls of each kind a complete run of the scenario makes, and the first call of each kind
// the steering faults leave free.
struct Calls {
  std::map<std::string, unsigned long> count;
  unsigned long FirstFree(const std::string& kind, const std::string& steering) const {
    unsigned long first = 1;
    while (steering.find(kind + ":" + std::to_string(first) + ":") != std::string::npos) ++first;
    return first;
  }
};

Calls ReferenceRun(const Scenario& s) {
  TempDir dir, scratch;
  Prepare(dir, s);
  RunOptions options = OptionsFor(dir, s.steering);
  options.environment["QUILVEX_FAULT_COUNT_FILE"] = scratch / "counts";
  const RunResult r = RunQuilvex({"memo.dbf", s.destination, "dbase", "1"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, test::SuccessTranscript);
  CheckPair(dir, s, r, true);
  return Calls{test::reliability::ReadCallCounts(scratch / "counts")};
}

class MemoPair : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILVEX_NEED_OUTSIDE_TOOL(ProducerAvailable(), "Python's dbf module", "python3-dbf");
    ASSERT_FALSE(Tables().sorted.empty());
  }
};

// The fault and signal tables, once per scenario.
class MemoPairSteps : public MemoPair, public ::testing::WithParamInterface<Scenario> {};

#ifdef QUILVEX_FAULTINJECT_PATH
// The adversary's faults: a memo rename failing (EIO) after the table's left the new table
// beside the old memo file; an open, a write, a flush, a rename or an unlink failing at any
// point now leaves the old pair (or, after both are in place, the new one), never one of each.
TEST_P(MemoPairSteps, FailureAtAnyStepOfTheReplacementLeavesOneWholePair) {
  const std::map<std::string, std::string> faultOf = {
      {"open", "EACCES"}, {"write", "EIO"}, {"fsync", "EIO"}, {"rename", "EIO"}, {"unlink", "EIO"}};
  const Scenario& s = GetParam();
  const Calls calls = ReferenceRun(s);
  for (const auto& [kind, error] : faultOf) {
    const unsigned long count = calls.count.count(kind) ? calls.count.at(kind) : 0;
    for (unsigned long call = calls.FirstFree(kind, s.steering); call <= count; ++call) {
      const std::string fault = kind + ":" + std::to_string(call) + ":" + error;
      SCOPED_TRACE(fault);
      TempDir dir;
      Prepare(dir, s);
      const RunResult r = RunQuilvex({"memo.dbf", s.destination, "dbase", "1"},
                                     OptionsFor(dir, Joined(s.steering, fault)));
      EXPECT_EQ(r.signal, 0);
      if (r.exitCode == 0) {
        EXPECT_EQ(r.output, test::SuccessTranscript);
      } else {
        const int reported = test::ReportedFailureNumber(test::reliability::LastLine(r.output));
        EXPECT_TRUE(reported == r.exitCode || r.exitCode == 20 || r.exitCode == 30) << r.output;
      }
      CheckPair(dir, s, r, r.exitCode == 0);
    }
  }
}

// SIGTERM or SIGHUP between the two renames once left the new table beside the old memo file
// and the whole hidden copy beside it; during the memo file's copy, the copy. At every step of
// the replacement each signal now leaves one whole pair and no copy: an ending signal ends the
// run (after the pair, when it came while the two renames were under way), a break is only
// noted after the sort and the run completes.
TEST_P(MemoPairSteps, SignalAtAnyStepOfTheReplacementLeavesOneWholePair) {
  const char* const kinds[] = {"write", "fsync", "rename", "unlink"};
  const Scenario& s = GetParam();
  const Calls calls = ReferenceRun(s);
  for (const std::string kind : kinds) {
    const unsigned long count = calls.count.count(kind) ? calls.count.at(kind) : 0;
    for (unsigned long call = calls.FirstFree(kind, s.steering); call <= count; ++call) {
      for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string stop = kind + ":" + std::to_string(call) + ":STOP";
        SCOPED_TRACE(stop + " " + strsignal(signal));
        TempDir dir;
        Prepare(dir, s);
        RunOptions options = OptionsFor(dir, Joined(s.steering, stop));
        int stops = 0;
        options.whenStopped = [&](int pid) {
          ++stops;
          kill(pid, signal);
        };
        const RunResult r = RunQuilvex({"memo.dbf", s.destination, "dbase", "1"}, options);
        EXPECT_EQ(stops, 1);
        if (signal == SIGINT) {
          EXPECT_EQ(r.exitCode, 0) << r.output;
          EXPECT_EQ(r.output, test::SuccessTranscript);
        } else {
          EXPECT_EQ(r.signal, signal) << r.output;
        }
        CheckPair(dir, s, r, signal == SIGINT);
      }
    }
  }
}

// The hidden copy of a private memo file (0600) beside a memo file others may read (0644) is
// never more open than owner-only, at any step; in place, the memo file keeps the bits of the
// one it replaced, or takes the source's when there was none.
TEST_F(MemoPair, HiddenCopyIsNeverMoreOpenThanTheMemoFile) {
  for (const bool oldMemo : {true, false}) {
    const Scenario& s = Scenarios[oldMemo ? 0 : 1];
    SCOPED_TRACE(s.what);
    for (const std::string stop :
         {"write:1:STOP", "fsync:1:STOP", "rename:2:STOP", "unlink:1:STOP"}) {
      SCOPED_TRACE(stop);
      TempDir dir;
      Prepare(dir, s);
      ASSERT_EQ(chmod((dir / "memo.dbt").c_str(), 0600), 0);
      RunOptions options = OptionsFor(dir, stop);
      std::vector<unsigned> modes;
      options.whenStopped = [&](int) {
        for (const std::string& name : HiddenFiles(dir)) {
          struct stat info {};
          if (lstat((dir / name).c_str(), &info) == 0) modes.push_back(info.st_mode & 07777);
        }
      };
      const RunResult r = RunQuilvex({"memo.dbf", s.destination, "dbase", "1"}, options);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      for (unsigned mode : modes) EXPECT_EQ(mode & 0177, 0u) << std::oct << mode;
      struct stat placed {};
      ASSERT_EQ(stat((dir / s.memo).c_str(), &placed), 0);
      EXPECT_EQ(placed.st_mode & 07777, oldMemo ? 0644u : 0600u);
      CheckPair(dir, s, r, true);
    }
  }
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(info.param.what)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MemoPairSteps, ::testing::ValuesIn(Scenarios), ScenarioName);
#endif

// A table without a memo file replaces the destination alone: the destination's memo file,
// which no new one replaces, is left as it is.
TEST_F(MemoPair, TableWithoutAMemoFileLeavesTheDestinationsMemoFileAlone) {
  TempDir dir;
  dir.Write("plain.dbf", Tables().table);
  dir.Write("old.dbf", OldTable);
  dir.Write("old.dbt", OldMemo);
  const RunResult r = test::RunIn(dir, {"plain.dbf", "old.dbf", "dbase", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(dir.Read("old.dbf") == Tables().sorted);
  EXPECT_EQ(dir.Read("old.dbt"), OldMemo);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"old.dbf", "old.dbt", "plain.dbf"}));
}

}  // namespace
}  // namespace quilvex
