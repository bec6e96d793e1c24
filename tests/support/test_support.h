// Helpers shared by the tests: a fresh temporary directory, file bytes, the one way to run the
// real QuilvexC binary (working directory, arguments, standard input, environment, descriptors,
// hooks, optionally as an unprivileged user), the console transcripts, and the rule for tests
// that need an outside tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quilvex::test {

// A fresh directory under the system's temporary directory, removed with its contents when
// the object goes away (unless QUILVEX_KEEP_TEST_DIRS is set).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file (relative to the directory) with the bytes given.
  void Write(const std::string& name, const std::string& bytes, unsigned mode = 0644) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names in the directory, sorted (without "." and "..").
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);

// `size` bytes of a pattern that repeats only after far more than a file buffer.
std::string PatternedBytes(size_t size);
void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Waits until the clock the file system stamps changes with has passed the change time of
// `path`: a change made afterwards gives the file a later change time (and modification time),
// even one made within the same clock tick as the file was written.
void WaitPastChangeTime(const std::string& path);

// How one run of the program is made. Every test runs the program through RunQuilvex with
// these options; the child only calls async-signal-safe functions (everything it needs is
// built before the fork) and every descriptor the test opens is close-on-exec, so runs may
// be made from several threads at once.
struct RunOptions {
  std::string workingDirectory;        // entered after `inChild`, when given
  std::string program;                 // the binary to run; empty: QuilvexPath()
  std::string standardInput;           // written to the program's standard input, then closed
  bool keepStandardInputOpen = false;  // leave the pipe open (for key-wait tests)
  bool standardInputFromNull = false;  // /dev/null (opened before `inChild`) instead of a pipe
  std::map<std::string, std::string> environment;  // added to the environment
  std::string shellPrefix;  // run through /bin/sh -c "<prefix> exec QuilvexC args" (ulimit)
  // Descriptors of the test for the program's standard output and standard error; -1: a
  // pipe, read into RunResult::output and RunResult::errors.
  int standardOutput = -1;
  int standardError = -1;
  // More descriptors for the program: (descriptor in the program, descriptor of the test).
  std::vector<std::pair<int, int>> descriptors;
  // Called in the child before the exec (after the descriptors are set aside, before they
  // take their places); false: the child exits with 198.
  std::function<bool()> inChild;
  // Called with the child's pid once it runs; may send signals. Runs on the test's thread.
  std::function<void(int pid)> whileRunning;
  // Called at each stop of the child (a STOP fault); the child is continued afterwards.
  std::function<void(int pid)> whenStopped;
  int timeoutSeconds = 120;
  // When the tests run as root: run the program as the unprivileged user "nobody" (the
  // working directory is handed to that user first), so that file permissions hold for it.
  bool unprivileged = false;
};

struct RunResult {
  int exitCode = -1;      // exit status, or -1 when killed or timed out
  int signal = 0;         // terminating signal, 0 if it exited (or timed out)
  bool timedOut = false;  // killed after timeoutSeconds
  std::string output;     // standard output (the console), when it was the pipe
  std::string errors;     // standard error, when it was the pipe
};

// Runs the binary with the arguments.
RunResult RunQuilvex(const std::vector<std::string>& args, const RunOptions& options);

// True while the process `pid` runs (a child that ended but is not yet reaped does not).
bool StillRunning(int pid);

// Waits (up to `timeoutSeconds`) until the process `pid` sleeps in the system call
// `syscallNumber` (read from /proc/PID/syscall); false when it ended first or the time ran out.
bool WaitUntilBlockedIn(int pid, long syscallNumber, int timeoutSeconds = 30);

// Path of the built binary.
std::string QuilvexPath();

// Waits for the child to end; after timeoutSeconds it is killed. Returns true when it was
// killed for taking too long. `status` receives the wait status.
bool WaitForExit(int pid, int timeoutSeconds, int& status);

// Byte order of two key strings, bytes compared as unsigned values (the sort's own order).
bool UnsignedLess(const std::string& a, const std::string& b);

// Runs the binary with the directory as its working directory.
RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args);

// The first line of every console transcript.
inline const std::string BannerLine = "Quilvex   Version 2.01";

// The banner as it opens a run: its line and an empty line.
inline const std::string Banner = BannerLine + "\n\n";

// The console output of a successful run (no settings file).
inline const std::string SuccessTranscript = Banner +
                                             "Pass 1: Input and Sorting: First pass complete. \n"
                                             "Pass 2: Output sorted data: Second pass complete.\n"
                                             "Quilvex Complete.\n";

// The abort block that ends a transcript: a blank, "Quilvex aborting...", the message line
// and the help line.
std::string AbortBlock(const std::string& message);

// The console output of a run that aborts after the banner with that message line.
std::string AbortTranscript(const std::string& message);

// Lines of a transcript (split at "\n"; a last line without "\n" is kept).
std::vector<std::string> Lines(const std::string& text);

// The failure number of a line that ends with the failure report ("Runtime error NNN at
// XXXX:XXXX."), or -1 when it does not.
int ReportedFailureNumber(const std::string& line);

// The transcript with the place of every failure report line masked as "####:####".
std::string MaskFailurePlace(const std::string& transcript);

// True when the tests run under continuous integration (CI=true in the environment).
bool InContinuousIntegration();

}  // namespace quilvex::test

// A test that needs an outside tool (a program or a Python module the project does not
// build) skips with the package to install when the tool is missing; under continuous
// integration it fails instead, so that a missing install step cannot hide behind a skip.
#define QUILVEX_NEED_OUTSIDE_TOOL(available, tool, packages)                                    \
  do {                                                                                          \
    if (!(available)) {                                                                         \
      if (::quilvex::test::InContinuousIntegration()) {                                         \
        GTEST_FAIL() << (tool) << " is missing under CI=true; install " << (packages)           \
                     << " (tools/install-deps --tests)";                                        \
      }                                                                                         \
      GTEST_SKIP() << (tool) << " is missing; to run this test: apt-get install " << (packages) \
                   << " (or tools/install-deps --tests)";                                       \
    }                                                                                           \
  } while (0)
