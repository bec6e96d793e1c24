// Helpers of the reliability tests: data, a thread-safe runner and the promise check.
#include "reliability_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "shell/abort.h"
#include "support/test_support.h"

namespace quilvex::test::reliability {

namespace {

// Advances the caller's state by one linear congruential step modulo 2^32, so a given seed repeats
// the same sequence. The low eight bits are dropped because they have very short periods with such
// a modulus, and the callers reduce the result by small moduli.
uint32_t NextRandom(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// Each record keeps its terminator and an unterminated tail becomes the last record, so joining
// the records gives the text back. Empty text gives no records. The terminator must not be empty,
// or start would never move on.
std::vector<std::string> CutRecords(const std::string& text, const std::string& terminator) {
  std::vector<std::string> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t found = text.find(terminator, start);
    size_t end = found == std::string::npos ? text.size() : found + terminator.size();
    records.push_back(text.substr(start, end - start));
    start = end;
  }
  return records;
}

// The key has exactly length bytes whatever the record holds: a record "A" with offset 0 and
// length 3 gives "A" and two zero bytes. The early return is needed because substr throws when the
// offset lies past the end.
std::string KeyOf(const std::string& record, size_t offset, size_t length) {
  if (offset >= record.size()) return std::string(length, '\0');
  std::string key = record.substr(offset, length);
  key.resize(length, '\0');
  return key;
}

// lstat does not follow links, so a symbolic link counts as existing but reads as empty. A link
// put in place of a non-empty file therefore shows up as a changed file.
std::string ReadIfExists(const std::string& path, bool& exists) {
  struct stat st;
  exists = lstat(path.c_str(), &st) == 0;
  if (!exists || !S_ISREG(st.st_mode)) return "";
  return ReadFileBytes(path);
}

}  // namespace

// Every line is 9 bytes: a letter, six digits and CR LF, so 200000 lines make 1,800,000 bytes. The
// digits carry the line's index, which makes a swap of lines with equal letters visible; the
// modulo keeps the width fixed but repeats the numbers after a million lines.
std::string CrLfLines(size_t n, uint32_t seed) {
  std::string text;
  text.reserve(n * 9);
  char line[16];
  for (size_t i = 0; i < n; ++i) {
    char letter = static_cast<char>('A' + NextRandom(seed) % 26);
    std::snprintf(line, sizeof line, "%c%06zu\r\n", letter, i % 1000000);
    text += line;
  }
  return text;
}

// Lines are 18 bytes: six random digits, ten fillers and CR LF. The numbers are drawn
// independently, so duplicates can occur, and such lines are identical byte for byte.
std::string ShuffledDigitLines(size_t n, uint32_t seed) {
  std::string text;
  text.reserve(n * 18);
  char line[24];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%06uxxxxxxxxxx\r\n", unsigned(NextRandom(seed) % 1000000));
    text += line;
  }
  return text;
}

// Computes the expected output in memory. An unterminated last record moves to its sorted place as
// it is, with no terminator added.
std::string StableSortLines(const std::string& text, const std::string& terminator,
                            size_t keyOffset, size_t keyLength) {
  std::vector<std::string> records = CutRecords(text, terminator);
  // The key comes from the record's data (its terminator left out), filled with zero bytes.
  auto data = [&](const std::string& r) {
    return r.ends_with(terminator) ? r.substr(0, r.size() - terminator.size()) : r;
  };
  // Stability is part of the expected result: records with equal keys keep their input order. The
  // comparison goes by unsigned byte value, not by locale.
  std::stable_sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
    return KeyOf(data(a), keyOffset, keyLength) < KeyOf(data(b), keyOffset, keyLength);
  });
  std::string out;
  out.reserve(text.size());
  for (const auto& r : records) out += r;
  return out;
}

// Four letters out of six give at most 1296 different prefixes, so larger inputs must repeat them,
// and the index after them tells equal prefixes apart. The length must be at least 1.
std::string FixedRecords(size_t n, size_t length, uint32_t seed) {
  std::string bytes;
  bytes.reserve(n * length);
  for (size_t i = 0; i < n; ++i) {
    std::string record;
    for (int k = 0; k < 4; ++k) record += static_cast<char>('a' + NextRandom(seed) % 6);
    record += std::to_string(i);
    // Pads or cuts to leave one byte for the newline. With length 16 and index 12 the record is
    // four letters, "12", nine dots and the newline.
    record.resize(length - 1, '.');
    record += '\n';
    bytes += record;
  }
  return bytes;
}

// The length must not be zero, or the cutting loop would not advance. Keys are not zero-filled
// here, and a record shorter than keyOffset makes substr throw.
std::string StableSortFixed(const std::string& bytes, size_t length, size_t keyOffset,
                            size_t keyLength) {
  std::vector<std::string> records;
  for (size_t i = 0; i < bytes.size(); i += length) records.push_back(bytes.substr(i, length));
  std::stable_sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
    return a.substr(keyOffset, keyLength) < b.substr(keyOffset, keyLength);
  });
  std::string out;
  for (const auto& r : records) out += r;
  return out;
}

std::string DbaseTable(const std::vector<DbaseField>& fields,
                       const std::vector<std::string>& records, bool endOfFileByte) {
  // Starts at 1 for the flag byte in front of each record's fields. Fields of 12 and 6 bytes give
  // a record length of 19 and a header length of 32 + 64 + 1 = 97.
  uint16_t recordLength = 1;
  for (const auto& f : fields) recordLength = static_cast<uint16_t>(recordLength + f.length);
  uint16_t headerLength = static_cast<uint16_t>(32 + 32 * fields.size() + 1);
  std::string t(32, '\0');
  t[0] = 0x03;
  t[1] = 94;  // last update 1994-11-19
  t[2] = 11;
  t[3] = 19;
  uint32_t count = static_cast<uint32_t>(records.size());
  // Stored low byte first: 300 records give the bytes 0x2C, 0x01, 0, 0.
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>(count >> (8 * i));
  t[8] = static_cast<char>(headerLength & 0xFF);
  t[9] = static_cast<char>(headerLength >> 8);
  t[10] = static_cast<char>(recordLength & 0xFF);
  t[11] = static_cast<char>(recordLength >> 8);
  for (const auto& f : fields) {
    std::string d(32, '\0');
    // Copying at most ten bytes leaves the eleventh zero, so the name always ends before the type
    // byte at offset 11.
    std::memcpy(d.data(), f.name.data(), std::min<size_t>(f.name.size(), 10));
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    t += d;
  }
  t += '\x0D';
  for (const auto& r : records) {
    std::string record = r;
    // Pads short records and cuts long ones, so that every record starts at a multiple of
    // recordLength after the header.
    record.resize(recordLength, ' ');
    t += record;
  }
  if (endOfFileByte) t += '\x1A';
  return t;
}

// Each record is 19 bytes: a blank flag, a 12-byte name and a 6-byte right-aligned index. Only 30
// names are possible, so larger tables hold equal keys whose original order the index shows.
std::vector<std::string> DbaseNameRecords(size_t n, uint32_t seed) {
  std::vector<std::string> records;
  static const char* const kNames[] = {"SMITH",  "JONES", "BROWN",  "TAYLOR",  "WILSON",
                                       "DAVIES", "EVANS", "THOMAS", "JOHNSON", "ROBERTS"};
  for (size_t i = 0; i < n; ++i) {
    std::string name = kNames[NextRandom(seed) % 10];
    name += static_cast<char>('A' + NextRandom(seed) % 3);
    name.resize(12, ' ');
    char amount[8];
    std::snprintf(amount, sizeof amount, "%6zu", i % 1000000);
    records.push_back(" " + name + amount);
  }
  return records;
}

std::string SortedDbaseByFirstField(const std::vector<DbaseField>& fields,
                                    const std::vector<std::string>& records, bool endOfFileByte) {
  std::vector<std::string> sorted = records;
  // The key is fixed at bytes 1 to 12, behind the flag byte, so the first field must be 12 wide as
  // in DbaseNameRecords. The field list serves only to build the header.
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return a.substr(1, 12) < b.substr(1, 12);
  });
  // The header keeps the input's record count, which is the same.
  return DbaseTable(fields, sorted, endOfFileByte);
}

// The console file names are fixed, so runs at the same time need separate scratch directories.
// Close-on-exec keeps these descriptors out of programs that other threads start meanwhile.
Outcome RunIsolated(const std::string& workingDirectory, const std::string& scratchDirectory,
                    const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment, int timeoutSeconds) {
  Outcome outcome;
  const std::string outPath = scratchDirectory + "/console.out";
  const std::string errPath = scratchDirectory + "/console.err";
  const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (outFd < 0 || errFd < 0) {
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    outcome.errors = "cannot open console files";
    return outcome;
  }
  RunOptions options;
  options.workingDirectory = workingDirectory;
  options.standardInputFromNull = true;
  options.standardOutput = outFd;
  options.standardError = errFd;
  options.environment = environment;
  options.timeoutSeconds = timeoutSeconds;
  // This assignment replaces the whole outcome, so the console texts must be filled in after it.
  outcome = RunQuilvex(args, options);
  close(outFd);
  close(errFd);
  outcome.output = ReadFileBytes(outPath);
  outcome.errors = ReadFileBytes(errPath);
  return outcome;
}

std::string LastLine(const std::string& output) {
  std::vector<std::string> lines = Lines(output);
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) {
    lines.pop_back();
  }
  return lines.empty() ? "" : lines.back();
}

// Polls until the path exists with at least minimumSize bytes. Gives up when the process has ended
// or after 60 seconds. The file is looked at before the process, and the short sleep helps to
// catch files that live only briefly.
bool WaitForFile(const std::string& path, int pid, uint64_t minimumSize) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && uint64_t(info.st_size) >= minimumSize) return true;
    // A child that has ended but is not yet reaped no longer runs: its state is Z.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The state is the third blank-separated field, which holds only while the program's name, the
    // second field, contains no blank.
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state) || state == "Z") return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The closure copies its arguments, but sent stays a pointer, so the caller's counter must outlive
// the run. The counter is not touched if the file never appears, which lets a test tell a missed
// moment from a signal without effect.
std::function<void(int pid)> SignalOnceFileAppears(const std::string& path, int signal, int count,
                                                   int* sent) {
  return [=](int pid) {
    if (!WaitForFile(path, pid)) return;
    for (int i = 0; i < count; ++i) {
      if (kill(pid, signal) == 0) ++*sent;
      // Pending signals of the same number merge into one, so the pause gives each a chance to be
      // delivered separately.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
}

// Returns an empty string if the promise holds, otherwise all the reasons found. Timeouts, signals
// and failed starts return at once, so a test that expects death by a signal has to check the
// files itself.
std::string CheckPromise(const Outcome& outcome, const std::string& directory,
                         const Expectation& expectation) {
  std::ostringstream why;
  if (outcome.timedOut) return "timed out";
  if (outcome.signal != 0) return "ended by signal " + std::to_string(outcome.signal);
  if (outcome.exitCode < 0) return "did not run: " + outcome.errors;

  bool destinationExists = false;
  std::string destination =
      ReadIfExists(directory + "/" + expectation.destination, destinationExists);
  const std::string last = LastLine(outcome.output);

  if (outcome.exitCode == 0) {
    if (last != "Quilvex Complete.") why << "exit 0 but last line [" << last << "]; ";
    if (!destinationExists)
      why << "exit 0 but no destination; ";
    else if (destination != expectation.expectedOutput) {
      why << "exit 0 with a wrong output (" << destination.size() << " bytes, expected "
          << expectation.expectedOutput.size() << "); ";
    }
  } else {
    if (expectation.mustSucceed) why << "the fault should have been absorbed; ";
    // With an empty set of allowed codes, every failure is reported.
    if (!expectation.allowedFailureCodes.count(outcome.exitCode)) {
      why << "exit code " << outcome.exitCode << " not among the accepted ones; ";
    }
    // The report is written at the cursor, so it may share its row with a progress text.
    if (const int reported = ReportedFailureNumber(last); reported >= 0) {
      if (reported != outcome.exitCode) {
        why << "report [" << last << "] does not match exit code " << outcome.exitCode << "; ";
      }
    } else {
      // Otherwise the abort block: " ", "Quilvex aborting...", the message, the help line.
      std::vector<std::string> lines = Lines(outcome.output);
      // The length test comes first in the condition below, so the indexes n - 4 to n - 1 cannot
      // wrap around.
      size_t n = lines.size();
      // The line of one blank may end the row of a progress text.
      bool block = n >= 4 && lines[n - 1] == "For help, enter:  QUILVEX /?" &&
                   lines[n - 3] == "Quilvex aborting..." && lines[n - 4].ends_with(" ") &&
                   lines[n - 2].starts_with(ErrorMessage(static_cast<ErrorCode>(outcome.exitCode)));
      if (!block) why << "exit code " << outcome.exitCode << " but last line [" << last << "]; ";
    }
  }

  // Files that existed before: inputs unchanged; the destination unchanged unless complete.
  for (const auto& [name, before] : expectation.filesBefore) {
    // After success the destination was already compared with the expected output, and it may be
    // an input sorted onto itself. After a failure it must still hold its old bytes.
    if (name == expectation.destination && outcome.exitCode == 0) continue;
    bool exists = false;
    std::string now = ReadIfExists(directory + "/" + name, exists);
    if (!exists)
      why << name << " is gone; ";
    else if (now != before)
      why << name << " was changed (" << now.size() << " bytes); ";
  }
  std::string result = why.str();
  // The tail is added only to a non-empty result, because an empty string means success.
  if (!result.empty()) result += "transcript tail [" + last + "]";
  return result;
}

// Picks 1-based call numbers in rising order: all of them up to 3 * cap, otherwise the first cap,
// the last cap and cap spread between. A count of 100 with cap 3 gives 1, 2, 3, 26, 50, 73, 98,
// 99, 100.
std::vector<unsigned long> SampleCalls(unsigned long count, unsigned long cap) {
  std::vector<unsigned long> calls;
  if (count <= 3 * cap) {
    for (unsigned long i = 1; i <= count; ++i) calls.push_back(i);
    return calls;
  }
  std::set<unsigned long> chosen;
  for (unsigned long i = 1; i <= cap; ++i) chosen.insert(i);
  for (unsigned long i = count - cap + 1; i <= count; ++i) chosen.insert(i);
  // Multiplying before dividing keeps the spacing even. The results stay above cap and below count
  // - cap, so they never coincide with the two ends.
  for (unsigned long k = 1; k <= cap; ++k) chosen.insert(cap + k * (count - 2 * cap) / (cap + 1));
  return {chosen.begin(), chosen.end()};
}

// A file that cannot be opened gives an empty map. Reading stops at the first pair that does not
// parse, and a repeated kind keeps its last number.
std::map<std::string, unsigned long> ReadCallCounts(const std::string& path) {
  std::map<std::string, unsigned long> counts;
  std::ifstream in(path);
  std::string kind;
  unsigned long n;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

// Picks the first core the caller may already use, since core 0 can be outside its mask. Process
// id 0 means the calling thread, and children it starts later inherit the setting.
bool BindToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace quilvex::test::reliability
