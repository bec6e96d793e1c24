// QuilvexC at a real terminal (a pseudo-terminal): keys at the help screen's prompt, signals
// while it waits, and the break key during the sort. Every case leaves the terminal's settings
// as they were and nothing typed for the shell to read.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "reliability_support.h"
#include "support/test_support.h"
#include "support/under_sanitizer.h"
#include "terminal_support.h"

namespace quilvex::test {
namespace {

#ifdef QUILVEX_UNDER_SANITIZER
constexpr bool UnderSanitizer = true;
#else
constexpr bool UnderSanitizer = false;
#endif

const std::string Prompt = "Press any key to continue:";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The key read used to keep the keyboard's signals, flow control and line-at-a-time bytes:
// Ctrl-\ killed the program with the terminal left without echo, Ctrl-Z suspended it, Ctrl-S
// and Ctrl-Q were taken by the terminal, and an arrow key left "[A" for the shell.
TEST(Terminal, AnyKeyAtTheHelpPromptIsOneWholeKey) {
  struct Case {
    const char* name;
    std::string keys;
  };
  const Case cases[] = {
      {"letter", "x"},
      {"Enter", "\r"},
      {"Ctrl-\\", "\x1c"},
      {"Ctrl-Z", "\x1a"},
      {"Ctrl-S", "\x13"},
      {"Ctrl-Q", "\x11"},
      {"arrow up", "\x1b[A"},
      {"Ctrl and arrow", "\x1b[1;5A"},
      {"F1", "\x1bOP"},
      {"Escape", "\x1b"},
      {"two-byte character", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const TerminalOutcome run = RunOnTerminal(dir.path(), {"/?"}, Typing(c.keys));
    EXPECT_TRUE(run.sent);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(EndsWith(run.output, "\x1b[1m" + Prompt + "\x1b[0m")) << run.output;
    EXPECT_TRUE(run.settingsKept);
    EXPECT_EQ(run.leftUnread, "");
  }
}

TEST(Terminal, CtrlCAtTheHelpPromptIsTheBreak) {
  TempDir dir;
  const TerminalOutcome run = RunOnTerminal(dir.path(), {"/?"}, Typing("\x03"));
  EXPECT_TRUE(run.sent);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(EndsWith(run.output, Prompt + "^C\r\n")) << run.output;
  EXPECT_TRUE(run.settingsKept);
  EXPECT_EQ(run.leftUnread, "");
}

// --help and -h showed the help screen at a terminal too, and waited for its key. They write
// the rows of the screen but its key prompt as plain lines, with no screen control and no
// attribute, never switch the terminal out of line editing and end at once; /? keeps its
// screen and its key read.
TEST(Terminal, HelpOptionsWriteThePlainHelpTextWithoutAKeyRead) {
  TempDir reference;
  const TerminalOutcome slash = RunOnTerminal(reference.path(), {"/?"}, Typing("x"));
  ASSERT_TRUE(slash.sent);
  ASSERT_EQ(slash.exitCode, 0);
  ASSERT_TRUE(slash.output.starts_with("\x1b[2J\x1b[H")) << slash.output;
  ASSERT_TRUE(EndsWith(slash.output, "\x1b[1m" + Prompt + "\x1b[0m")) << slash.output;
  // The screen's rows without their attributes, each ending as the terminal ends a line.
  std::string rows;
  for (size_t at = 0; at < slash.output.size();) {
    if (slash.output[at] == '\x1b') {
      at = slash.output.find_first_of("HJm", at) + 1;  // the sequences of the screen
      continue;
    }
    rows += slash.output[at++];
  }
  ASSERT_TRUE(EndsWith(rows, "\r\n" + Prompt));
  rows.resize(rows.size() - Prompt.size());
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    TempDir dir;
    const TerminalOutcome run = RunOnTerminal(dir.path(), {help}, Typing("x"));
    EXPECT_FALSE(run.sent);  // line editing stayed on: no key read began
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, rows);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_TRUE(run.settingsKept);
    EXPECT_EQ(run.leftUnread, "");
  }
}

// Every signal whose default action ends the program puts the terminal back first: SIGALRM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF and the others used to leave it raw and
// without echo.
TEST(Terminal, SignalsThatEndTheProgramPutTheTerminalBackFirst) {
  for (int signal :
       {SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,
        SIGIO, SIGSTKFLT, SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const TerminalOutcome run = RunOnTerminal(dir.path(), {"/?"}, Signalling(signal));
    EXPECT_TRUE(run.sent);
    if (UnderSanitizer && signal == SIGSEGV) {
      EXPECT_NE(run.exitCode, 0);  // the sanitizer's report ends the program its own way
    } else {
      EXPECT_EQ(run.signal, signal);
    }
    EXPECT_TRUE(run.settingsKept);
    EXPECT_EQ(run.leftUnread, "");
  }
}

// The break key during the sort used to be echoed as "^C" and to flush the output already
// written, cutting a progress text and its escape sequence. Now the terminal shows exactly
// what a run without the key shows.
TEST(Terminal, BreakKeyDuringEitherPassLeavesNoTrace) {
  const std::string text = reliability::CrLfLines(560000);  // nine run files, pass 2 merges
  const std::string sorted = reliability::StableSortLines(text, "\r\n", 0, 1);
  const std::vector<std::string> args = {"data.txt", "out.txt", "", "1(1)"};
  std::string quiet;
  {
    TempDir dir;
    dir.Write("data.txt", text);
    const TerminalOutcome run =
        RunOnTerminal(dir.path(), args, TypingOnceShown("\x01never shown", ""));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    quiet = run.output;
  }
  for (const char* moment : {"Creating Keys", "Pass 2: "}) {
    SCOPED_TRACE(moment);
    TempDir dir;
    dir.Write("data.txt", text);
    const TerminalOutcome run =
        RunOnTerminal(dir.path(), args, TypingOnceShown(moment, "\x03\x03"));
    EXPECT_TRUE(run.sent) << "the pass ended before the key was typed";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, quiet);
    EXPECT_TRUE(dir.Read("out.txt") == sorted) << "output differs";
    EXPECT_TRUE(run.settingsKept);
    EXPECT_EQ(run.leftUnread, "");
  }
}

}  // namespace
}  // namespace quilvex::test
