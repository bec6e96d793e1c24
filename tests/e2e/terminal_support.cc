// The pseudo-terminal runner of the terminal tests.
#include "terminal_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/test_support.h"

namespace quilvex::test {

namespace {

// Seconds the script loop lets the program run before it sends SIGKILL. RunQuilvex is given 30
// more, 150 in all, so this limit falls due first.
constexpr int DeadlineSeconds = 120;

// Compares the four flag words and the control characters; line speeds are left out.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads what the terminal has received within `waitMs`.
void Drain(int master, std::string& output, int waitMs) {
  pollfd p{master, POLLIN, 0};
  char buffer[65536];
  while (poll(&p, 1, waitMs) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return;
    output.append(buffer, static_cast<size_t>(n));
    // Only the first poll waits; later ones take just what is ready, so steady silence ends the
    // loop at once.
    waitMs = 0;
  }
}

// The bytes waiting on the program's side of the terminal, read without line editing.
std::string Unread(int slave) {
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  // With VMIN and VTIME both 0, a read on an empty queue returns 0 instead of blocking, which ends
  // the loop below.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &raw);
  std::string left;
  char buffer[256];
  ssize_t n;
  while ((n = read(slave, buffer, sizeof buffer)) > 0) left.append(buffer, static_cast<size_t>(n));
  return left;
}

}  // namespace

TerminalScript Typing(const std::string& keys) { return TerminalScript{"", keys, 0}; }

TerminalScript Signalling(int signal) { return TerminalScript{"", "", signal}; }

TerminalScript TypingOnceShown(const std::string& text, const std::string& keys) {
  return TerminalScript{text, keys, 0};
}

// The parent keeps both ends of the terminal open throughout: the master to type and collect
// output, the slave to inspect settings and leftover input. If the terminal or the error file
// cannot be opened, the outcome comes back with `sent` and `settingsKept` false.
TerminalOutcome RunOnTerminal(const std::string& workingDirectory,
                              const std::vector<std::string>& args, const TerminalScript& script,
                              const std::string& standardErrorFile,
                              const std::function<bool()>& alsoInChild) {
  TerminalOutcome outcome;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return outcome;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios before{};
  tcgetattr(slave, &before);
  int errors = -1;
  if (!standardErrorFile.empty()) {
    errors = open(standardErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors < 0) {
      close(master);
      close(slave);
      return outcome;
    }
  }

  RunOptions options;
  options.workingDirectory = workingDirectory;
  options.standardOutput = slave;
  options.standardError = errors >= 0 ? errors : slave;
  options.descriptors = {{STDIN_FILENO, slave}};
  options.timeoutSeconds = DeadlineSeconds + 30;
  options.inChild = [slave, alsoInChild] {
    if (alsoInChild && !alsoInChild()) return false;
    // TIOCSCTTY needs a session leader without a controlling terminal, so setsid comes first.
    // Without a controlling terminal, a typed Ctrl-C would raise no SIGINT.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT leaves no core file behind
    // Ignored signals stay ignored across exec, so the defaults are restored here.
    for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) signal(s, SIG_DFL);
    return true;
  };
  options.whileRunning = [&](int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(DeadlineSeconds);
    for (;;) {
      // The 1 ms wait paces the loop, and the steady reading keeps a full terminal buffer from
      // blocking the program.
      Drain(master, outcome.output, 1);
      // Zeroed because waitid also returns 0 when no child has ended; si_pid then stays 0 and does
      // not match.
      siginfo_t ended{};
      // Looked at without reaping: RunQuilvex collects the status.
      if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == pid) {
        return;
      }
      if (!outcome.sent) {
        bool now;
        if (script.waitFor.empty()) {
          termios mode{};
          // Settings belong to the terminal, not the descriptor, so the program's change shows
          // through the parent's slave.
          now = tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
        } else {
          // Searches everything received so far, so a text split between two reads is still found.
          now = outcome.output.find(script.waitFor) != std::string::npos;
        }
        if (now) {
          if (!script.keys.empty()) (void)!write(master, script.keys.data(), script.keys.size());
          if (script.signal != 0) kill(pid, script.signal);
          outcome.sent = true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        return;
      }
    }
  };
  const RunResult run = RunQuilvex(args, options);
  if (errors >= 0) close(errors);
  Drain(master, outcome.output, 20);

  termios after{};
  // Compared before Unread, which itself switches the terminal to raw mode.
  outcome.settingsKept = tcgetattr(slave, &after) == 0 && SameSettings(before, after);
  outcome.leftUnread = Unread(slave);
  close(master);
  close(slave);
  outcome.exitCode = run.exitCode;
  outcome.signal = run.signal;
  outcome.timedOut = run.timedOut;
  return outcome;
}

}  // namespace quilvex::test
