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

constexpr int DeadlineSeconds = 120;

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
    waitMs = 0;
  }
}

// The bytes waiting on the program's side of the terminal, read without line editing.
std::string Unread(int slave) {
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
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

TerminalOutcome RunOnTerminal(const std::string& workingDirectory,
                              const std::vector<std::string>& args, const TerminalScript& script,
                              const std::string& standardErrorFile) {
  TerminalOutcome outcome;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return outcome;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios before{};
  tcgetattr(slave, &before);

  std::vector<std::string> argv0 = {QuilvexPath()};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (!standardErrorFile.empty()) {
      int errors = open(standardErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (errors < 0) _exit(125);
      dup2(errors, STDERR_FILENO);
      close(errors);
    }
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT leaves no core file behind
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
    if (chdir(workingDirectory.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(DeadlineSeconds);
  int status = 0;
  bool ended = false;
  while (!ended) {
    Drain(master, outcome.output, 1);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      continue;
    }
    if (!outcome.sent) {
      bool now;
      if (script.waitFor.empty()) {
        termios mode{};
        now = tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
      } else {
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
      waitpid(pid, &status, 0);
      ended = true;
    }
  }
  Drain(master, outcome.output, 20);

  termios after{};
  outcome.settingsKept = tcgetattr(slave, &after) == 0 && SameSettings(before, after);
  outcome.leftUnread = Unread(slave);
  close(master);
  close(slave);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace quilvex::test
