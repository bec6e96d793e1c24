// The console on a terminal: escape sequences, the key read without echo, and the keyboard
// mode put back on the way out, also when a break ends a waiting key read. Each case runs in a
// child on a pseudo-terminal.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/exit_chain.h"

namespace quilvex::platform {
namespace {

struct TerminalRun {
  int exitCode = -1;
  std::string output;
  bool modeRestored = false;  // canonical input and echo are on again after the child ended
};

// Runs the body on a fresh pseudo-terminal; once the child has put the terminal in raw mode,
// `typed` is sent as if typed on the keyboard.
TerminalRun RunOnTerminal(void (*body)(), const std::string& typed) {
  TerminalRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    body();
    _exit(199);
  }
  auto drain = [&](int waitMs) {
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, waitMs) > 0) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      run.output.append(buffer, n);
    }
    return true;
  };
  // Wait for the child to switch off canonical input (the key read has begun).
  for (;;) {
    termios mode{};
    if (tcgetattr(master, &mode) != 0) break;
    if ((mode.c_lflag & ICANON) == 0) {
      (void)!write(master, typed.data(), typed.size());
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      drain(0);
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      close(master);
      return run;
    }
    drain(10);
  }
  int status = 0;
  for (;;) {
    drain(10);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  termios after{};
  if (tcgetattr(master, &after) == 0) {
    run.modeRestored = (after.c_lflag & ICANON) && (after.c_lflag & ECHO);
  }
  drain(0);
  close(master);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(TerminalConsole, EscapesAndAKeyReadWithoutEcho) {
  TerminalRun run = RunOnTerminal(
      [] {
        ConsoleStart();
        ConsoleClearScreen();
        ConsoleWriteLine("heading");
        ConsoleMoveToColumnOfRowAbove(29);
        ConsoleSetAttribute(TextAttribute::High);
        ConsoleWrite("Press any key:");
        ConsoleReadKey();
        ConsoleSetAttribute(TextAttribute::Normal);
        ExitProgram(0);
      },
      "x");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.modeRestored);
  // The terminal turns "\n" into "\r\n" on output.
  EXPECT_EQ(run.output, "\x1b[2J\x1b[Hheading\r\n\x1b[A\x1b[29G\x1b[1mPress any key:\x1b[0m");
}

TEST(TerminalConsole, BreakDuringAKeyReadPutsTheModeBack) {
  TerminalRun run = RunOnTerminal(
      [] {
        ConsoleStart();
        ConsoleWrite("Press any key:");
        ConsoleReadKey();
        ConsoleWriteLine("key read");
        ExitProgram(0);
      },
      "\x03");  // Ctrl-C
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.modeRestored);
  EXPECT_EQ(run.output, "Press any key:^C\r\n");
}

}  // namespace
}  // namespace quilvex::platform
