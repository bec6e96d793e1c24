// Helpers of the reliability tests: test data (CR LF lines, fixed records, dBASE tables) with
// their expected sorted forms, a runner that is safe to call from many threads at once, and
// the check of the promise every run must keep (the report and its exit code, never a crash,
// never success with a wrong output, an existing destination untouched unless the run
// completed).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace quilvex::test::reliability {

// ---- data --------------------------------------------------------------------------------

// n CR LF lines "<letter><6 digits>" with pseudo-random letters (seeded, so every run of the
// test sees the same bytes).
std::string CrLfLines(size_t n, uint32_t seed = 1);

// The records of `text` cut after every terminator, stably sorted by their bytes at
// [keyOffset, keyOffset + keyLength) (0-based; shorter records compare on what they hold).
std::string StableSortLines(const std::string& text, const std::string& terminator,
                            size_t keyOffset, size_t keyLength);

// n CR LF lines "<6 pseudo-random digits>xxxxxxxxxx": sorted by 1(6), their records are
// fetched in random order (so the final merge maps the input), unlike CrLfLines, whose sorted
// records come in file order within each letter.
std::string ShuffledDigitLines(size_t n, uint32_t seed = 4);

// n fixed records of `length` bytes: a 4-letter key, digits, and "\n" as the last byte.
std::string FixedRecords(size_t n, size_t length, uint32_t seed = 2);

// Fixed records stably sorted by [keyOffset, keyOffset + keyLength).
std::string StableSortFixed(const std::string& bytes, size_t length, size_t keyOffset,
                            size_t keyLength);

struct DbaseField {
  std::string name;
  char type;
  uint8_t length;
};

// A dBASE III table: 32-byte header (version 0x03, record count, header length, record
// length), one descriptor per field, 0x0D, the records (deletion flag then fields) and,
// when asked, a final 0x1A.
std::string DbaseTable(const std::vector<DbaseField>& fields,
                       const std::vector<std::string>& records, bool endOfFileByte = true);

// Records for a table of fields C(12) and N(6): pseudo-random names, running numbers.
std::vector<std::string> DbaseNameRecords(size_t n, uint32_t seed = 3);

// The table sorted by field 1 (bytes 2..13 of each record), header and 0x1A kept.
std::string SortedDbaseByFirstField(const std::vector<DbaseField>& fields,
                                    const std::vector<std::string>& records, bool endOfFileByte);

// ---- running -------------------------------------------------------------------------------

// The result of a run (the one result type of the tests).
using Outcome = test::RunResult;

// Runs QuilvexC (through RunQuilvex) in `workingDirectory` with the arguments and extra
// environment, standard input from /dev/null. Console output goes through files in
// `scratchDirectory` (not the working directory), so that the console is a regular file.
Outcome RunIsolated(const std::string& workingDirectory, const std::string& scratchDirectory,
                    const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment,
                    int timeoutSeconds = 300);

// Waits until the file exists and holds at least `minimumSize` bytes; false when the process
// `pid` ended first (or after 60 s, as a safety net: the caller then does nothing).
bool WaitForFile(const std::string& path, int pid, uint64_t minimumSize = 0);

// The one harness for signals during the sort: once `path` appears (a run file, which exists
// only inside the sort), sends `signal` `count` times, 2 ms apart, and counts them in `*sent`.
// Nothing is sent when the run ends before the file appears.
std::function<void(int pid)> SignalOnceFileAppears(const std::string& path, int signal, int count,
                                                   int* sent);

// ---- the promise --------------------------------------------------------------------------

struct Expectation {
  std::map<std::string, std::string> filesBefore;  // every file of the directory before the run
  std::string destination;                         // its name in the directory
  std::string expectedOutput;                      // what it must hold after a complete run
  std::set<int> allowedFailureCodes;               // exit codes accepted for a failed run
  bool mustSucceed = false;                        // the fault must be absorbed
};

// Checks one finished run in `directory` against the promise; returns "" when it holds,
// otherwise a description of what broke.
std::string CheckPromise(const Outcome& outcome, const std::string& directory,
                         const Expectation& expectation);

// The last non-empty line of a console transcript.
std::string LastLine(const std::string& output);

// The call numbers to fault out of `count` calls: all of them up to 3 x cap, otherwise the
// first `cap`, the last `cap` and `cap` evenly spaced in between.
std::vector<unsigned long> SampleCalls(unsigned long count, unsigned long cap);

// Reads "kind count" lines written by the fault-injection library.
std::map<std::string, unsigned long> ReadCallCounts(const std::string& path);

// For a child's inChild step: binds the process to the first core it may use, so that the
// program runs on one thread. False when the affinity cannot be read or set.
bool BindToOneCore();

}  // namespace quilvex::test::reliability
