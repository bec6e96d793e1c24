// Implementation of the shared test helpers (tests may use POSIX directly).
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs the program in a child process, collects its output and how it ended, and helps tests
// prepare files and compare transcripts. RunQuilvex builds arguments and environment before the
// fork; the child then places its descriptors and execs, while the parent feeds the input, two
// threads drain the output pipes and a polling loop waits for the end. A step that fails in the
// child before the program starts shows as exit code 126, 127 or 198.
extern char** environ;

namespace quilvex::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quilvex-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
  // zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (std::getenv("QUILVEX_KEEP_TEST_DIRS")) return;
  // Errors go into `ec` and are dropped, since a destructor must not throw.
  std::error_code ec;
  // Make everything writable again so that read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows symbolic links, so they are skipped: a link's target may lie outside this
    // directory. A subdirectory gets its mode before the increment enters it.
    if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes, unsigned mode) const {
  WriteFileBytes(*this / name, bytes, mode);
}

std::string TempDir::Read(const std::string& name) const { return ReadFileBytes(*this / name); }

bool TempDir::Exists(const std::string& name) const {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link to nothing still exists here.
  return lstat((*this / name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting lets tests compare the list directly. A directory that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string PatternedBytes(size_t size) {
  std::string bytes(size, '\0');
  // i * 131 alone would repeat every 256 bytes; i / 251 shifts it, so byte 0 is 0 but byte 256 is
  // 1. The pattern comes round after 251 * 256 = 64256 bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  // An empty file sets the fail bit of `ss` here, but str() still gives the empty string.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode) {
  // Removing the old name first means a read-only file is no obstacle, and bytes are not written
  // through a link to another file.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again from `done`.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("short write " + path);
    done += size_t(n);
  }
  close(fd);
  // Set by chmod because the umask could take bits away from a mode given to open.
  chmod(path.c_str(), mode);
}

void WaitPastChangeTime(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  const auto nanoseconds = [](const timespec& t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Strictly later: at an equal time, a new change could still get the same stamp.
    if (nanoseconds(now) > nanoseconds(info.st_ctim)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string QuilvexPath() {
  if (const char* p = std::getenv("QUILVEXC")) return p;
  return QUILVEXC_PATH;
}

namespace {

// Reads until end of file or an error other than EINTR. End of file comes only once every copy of
// the pipe's write end is closed.
void ReadAll(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
}

// Inside single quotes the shell leaves everything but a quote alone. A quote closes the string,
// adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

RunResult RunQuilvex(const std::vector<std::string>& args, const RunOptions& options) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // Pipes are made only for streams the caller does not supply; the others stay -1, which later
  // steps test. O_CLOEXEC is set atomically, so a program started from another thread cannot
  // inherit an end and hold back end of file.
  if ((!options.standardInputFromNull && pipe2(inPipe, O_CLOEXEC) != 0) ||
      (options.standardOutput < 0 && pipe2(outPipe, O_CLOEXEC) != 0) ||
      (options.standardError < 0 && pipe2(errPipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  std::string binary = options.program.empty() ? QuilvexPath() : options.program;
  std::vector<std::string> argvStrings;
  if (!options.shellPrefix.empty()) {
    // exec replaces the shell, so the child's pid, signals and wait status are the program's. The
    // prefix stays unquoted and must bring its own separator, as in "ulimit -f 1 &&".
    std::string cmd = options.shellPrefix + " exec " + ShellQuote(binary);
    for (const auto& a : args) {
      cmd += ' ';
      cmd += ShellQuote(a);
    }
    argvStrings = {"/bin/sh", "-c", cmd};
  } else {
    argvStrings.push_back(binary);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  }

  // Dropping root: the user may not reach the build tree (a clone under /root), so the
  // program runs from a copy in a directory open to all, and the working directory becomes
  // the user's.
  const bool dropRoot = options.unprivileged && geteuid() == 0;
  // Used when the system has no user entry for nobody.
  uid_t userId = 65534;
  gid_t groupId = 65534;
  if (dropRoot) {
    if (const passwd* nobody = getpwnam("nobody")) {
      userId = nobody->pw_uid;
      groupId = nobody->pw_gid;
    }
    // Static, so the copy is made once and removed when the test process exits.
    static const TempDir copies;
    std::string programCopy = copies / "QuilvexC";
    if (!std::filesystem::exists(programCopy)) {
      std::filesystem::copy_file(binary, programCopy);
      // mkdtemp creates the directory with mode 0700, which would keep nobody out.
      chmod(copies.path().c_str(), 0755);
      chmod(programCopy.c_str(), 0755);
    }
    // With a prefix, argvStrings[0] is /bin/sh, and the next line would replace the shell.
    if (!options.shellPrefix.empty()) throw std::runtime_error("no shell prefix as nobody");
    argvStrings[0] = programCopy;
    if (!options.workingDirectory.empty() &&
        chown(options.workingDirectory.c_str(), userId, groupId) != 0) {
      throw std::runtime_error("cannot hand " + options.workingDirectory + " to nobody");
    }
  }
  std::vector<char*> argv;
  // These pointers lead into argvStrings, which must not change from here until the exec; the same
  // holds for envStrings.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An inherited variable that the options also set is left out, so the new value is the only
    // one under that name.
    if (!options.environment.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : options.environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // (descriptor in the program, descriptor here) for the standard ones and the extra ones.
  std::vector<std::pair<int, int>> moves = {
      {STDIN_FILENO, inPipe[0]},
      {STDOUT_FILENO, options.standardOutput >= 0 ? options.standardOutput : outPipe[1]},
      {STDERR_FILENO, options.standardError >= 0 ? options.standardError : errPipe[1]}};
  // The extra ones go last: the child relies on moves[0] being standard input.
  moves.insert(moves.end(), options.descriptors.begin(), options.descriptors.end());

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Every source moved out of the way first, so that no target overwrites a later source.
    for (auto& [target, source] : moves) {
      // Duplicates take free numbers from 100 up. With pairs (3, 4) and (4, 3), direct copying
      // would overwrite 3 before it was read. Standard input from /dev/null is still -1 here and
      // is skipped.
      if (source >= 0) source = fcntl(source, F_DUPFD_CLOEXEC, 100);
    }
    if (options.standardInputFromNull) {
      // Opened before `inChild`: a root of its own may have no /dev.
      moves[0].second = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // _exit skips the parent's exit handlers and static destructors, which would otherwise remove
    // the shared program copy from the child.
    if (options.inChild && !options.inChild()) _exit(198);
    // dup2 leaves the target without close-on-exec, so the targets survive the exec while the
    // duplicates close.
    for (const auto& [target, source] : moves) dup2(source, target);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
      _exit(127);
    // Ignored signals stay ignored across an exec, and the parent ignores SIGPIPE after its first
    // run.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGPIPE, SIGXFSZ}) sigaction(s, &defaultAction, nullptr);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(groupId) != 0 || setuid(userId) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent's copies of the child's ends must go, or the reader threads would never see end of
  // file.
  for (int fd : {inPipe[0], outPipe[1], errPipe[1]}) {
    if (fd >= 0) close(fd);
  }
  // A program that ends without reading its input then makes write fail instead of killing the
  // tests. The setting lasts for the whole process.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  std::thread outReader, errReader;
  // Both outputs are drained while the input is written; otherwise a full output pipe could block
  // the program and, in turn, this write.
  if (outPipe[0] >= 0) outReader = std::thread([&] { ReadAll(outPipe[0], result.output); });
  if (errPipe[0] >= 0) errReader = std::thread([&] { ReadAll(errPipe[0], result.errors); });
  if (inPipe[1] >= 0) {
    size_t done = 0;
    while (done < options.standardInput.size()) {
      ssize_t n = write(inPipe[1], options.standardInput.data() + done,
                        options.standardInput.size() - done);
      // A program that stops reading early is no failure of the run.
      if (n <= 0) break;
      done += size_t(n);
    }
    if (!options.keepStandardInputOpen) {
      close(inPipe[1]);
      // Marks the end as closed, so that it is not closed again after the wait.
      inPipe[1] = -1;
    }
  }
  if (options.whileRunning) options.whileRunning(pid);

  int status = 0;
  // The time starts after the input is written and `whileRunning` has returned, so neither counts
  // towards the limit.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // Stops are reported only when there is a hook for them; without one, a child that stays stopped
  // runs into the timeout.
  const int waitFlags = WNOHANG | (options.whenStopped ? WUNTRACED : 0);
  for (;;) {
    const pid_t done = waitpid(pid, &status, waitFlags);
    if (done == pid && WIFSTOPPED(status)) {
      options.whenStopped(pid);
      kill(pid, SIGCONT);
      continue;
    }
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so no zombie is left.
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  // The threads write into `result` and read from the pipes, so both must finish before the
  // descriptors close and the result is returned.
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
  for (int fd : {outPipe[0], errPipe[0]}) {
    if (fd >= 0) close(fd);
  }
  // A timed-out run keeps exitCode -1 and signal 0, which tells the kill above from a signal of
  // the program's own.
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (!result.timedOut && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

namespace {

// The state letter of the process (R, S, D, T, Z, ...), or 0 when it is gone.
char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The name in parentheses may hold blanks: the state follows its last ')'.
  const size_t close = line.rfind(')');
  // Skips the parenthesis and one blank: in "42 (a b) S 1" the last ')' is at 7 and the state at
  // 9.
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

}  // namespace

bool StillRunning(int pid) {
  const char state = ProcessState(pid);
  // A zombie keeps its /proc entry until it is reaped, so an existing entry alone does not mean
  // running.
  return state != 0 && state != 'Z';
}

bool WaitUntilBlockedIn(int pid, long syscallNumber, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const char state = ProcessState(pid);
    if (state == 0 || state == 'Z') return false;
    // The first field of /proc/PID/syscall is the number of the call it sleeps in.
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    // For a running process the file holds a word, not a number, so reading fails and the loop
    // tries again. An unreadable file likewise lasts until the timeout.
    if (state == 'S' && call >> number && number == syscallNumber) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool WaitForExit(int pid, int timeoutSeconds, int& status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // This reaps the child, so the caller must not wait for the pid again.
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool UnsignedLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Where char is signed, byte 0x80 would compare as -128 and come before 'A'; unsigned, it is
    // 128 and comes after 65.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.workingDirectory = dir.path();
  return RunQuilvex(args, options);
}

std::string AbortBlock(const std::string& message) {
  return " \nQuilvex aborting...\n" + message + "\nFor help, enter:  QUILVEX /?\n";
}

std::string AbortTranscript(const std::string& message) { return Banner + AbortBlock(message); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final "\n" adds no empty line, but one in the middle does: "a\n\nb\n" gives "a", "" and "b".
  // Empty text gives no lines.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The failure number of a line that ends with the failure report ("Runtime error NNN at
// XXXX:XXXX."), or -1 when it does not.
int ReportedFailureNumber(const std::string& line) {
  static constexpr std::string_view Lead = "Runtime error ";
  static constexpr size_t Length = Lead.size() + 3 + 4 + 4 + 1 + 4 + 1;  // "NNN at XXXX:XXXX."
  if (line.size() < Length) return -1;
  // Only the last 31 characters are checked, so other text may stand before the report on the same
  // line.
  const std::string_view report = std::string_view(line).substr(line.size() - Length);
  auto all = [&](size_t from, size_t count, const char* allowed) {
    return report.substr(from, count).find_first_not_of(allowed) == std::string_view::npos;
  };
  const size_t n = Lead.size();
  if (!report.starts_with(Lead) || !all(n, 3, "0123456789") || report.substr(n + 3, 4) != " at " ||
      !all(n + 7, 4, "0123456789ABCDEF") || report[n + 11] != ':' ||
      !all(n + 12, 4, "0123456789ABCDEF") || report[n + 16] != '.') {
    return -1;
  }
  // Three digits are certain here, so stoi cannot fail and the result lies in 0 to 999, apart from
  // the -1 for no report.
  return std::stoi(std::string(report.substr(n, 3)));
}

std::string MaskFailurePlace(const std::string& transcript) {
  std::string masked;
  size_t start = 0;
  while (start < transcript.size()) {
    size_t end = transcript.find('\n', start);
    if (end == std::string::npos) end = transcript.size();
    std::string line = transcript.substr(start, end - start);
    // The last 10 characters are the place and its period; replacing 9 keeps the period and the
    // line's length. Failure number 0 counts as a report too.
    if (ReportedFailureNumber(line) >= 0) line.replace(line.size() - 10, 9, "####:####");
    masked += line;
    // Added only where the input had one, so a last line without "\n" stays without.
    if (end < transcript.size()) masked += '\n';
    start = end + 1;
  }
  return masked;
}

}  // namespace quilvex::test
