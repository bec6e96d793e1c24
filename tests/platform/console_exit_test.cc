// The console in stream mode together with the keyboard break, the exit chain and the failure
// report, each run in a child process whose standard output is a pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>

#include "child_process.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/failure_report.h"
#include "platform/keyboard_break.h"

namespace quilvex::platform {
namespace {

using test::ChildOptions;
using test::RunInChild;
using test::SignalReady;

void ChainWritesA() { ConsoleWriteLine("handler A"); }
ExitProc beforeB = nullptr;
void ChainWritesB() {
  SetExitChainHead(beforeB);  // continue the chain with the handler B replaced
  ConsoleWriteLine("handler B");
}

TEST(ExitChain, EachHandlerRunsOnceFollowingTheHeadItPutsBack) {
  auto result = RunInChild([](int) {
    ConsoleStart();
    SetExitChainHead(ChainWritesA);
    beforeB = ExitChainHead();
    SetExitChainHead(ChainWritesB);
    ConsoleWrite("body");
    ExitProgram(7);
  });
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.output, "bodyhandler B\nhandler A\n");
}

TEST(ConsoleBreak, NotedPressEndsTheProgramAtTheNextOutput) {
  auto result = RunInChild([](int) {
    ConsoleStart();
    SetExitChainHead(ChainWritesA);
    ConsoleWrite("abc");
    raise(SIGINT);
    ConsoleWriteLine("never written");
  });
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.output, "abc^C\nhandler A\n");
}

TEST(ConsoleBreak, IgnoringHandlerSwallowsThePress) {
  auto result = RunInChild([](int) {
    ConsoleStart();
    BreakHandler console = CurrentBreakHandler();
    SetBreakHandler(IgnoreBreakHandler);
    raise(SIGINT);
    ConsoleWriteLine("sorting");
    SetBreakHandler(console);
    ConsoleWriteLine("done");
    ExitProgram(0);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "sorting\ndone\n");
}

TEST(ConsoleBreak, PressNotedBeforeTheGuardStaysNoted) {
  auto result = RunInChild([](int) {
    ConsoleStart();
    raise(SIGINT);
    SetBreakHandler(IgnoreBreakHandler);
    ConsoleWriteLine("first progress line");
    ExitProgram(0);
  });
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.output, "^C\n");
}

TEST(ConsoleBreak, PressEndsAWaitingKeyRead) {
  ChildOptions options;
  options.standardInput = "";  // a pipe that stays open and never delivers a byte
  options.whenReady = [](pid_t pid) { kill(pid, SIGINT); };
  auto result = RunInChild(
      [](int ready) {
        ConsoleStart();
        ConsoleWrite("Press any key to continue:");
        SignalReady(ready);
        ConsoleReadKey();
        ConsoleWriteLine("key read");
        ExitProgram(0);
      },
      options);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.output, "Press any key to continue:^C\n");
}

TEST(Console, EndOfInputCountsAsAKeyAndEscapesAreLeftOut) {
  auto result = RunInChild([](int) {
    ConsoleStart();
    ConsoleClearScreen();
    ConsoleSetAttribute(TextAttribute::High);
    ConsoleWrite("Press any key to continue:");
    ConsoleReadKey();
    ConsoleSetAttribute(TextAttribute::Normal);
    ExitProgram(0);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "Press any key to continue:\n");
}

TEST(FailureReportExit, ChainRunsThenTheLineIsWrittenAndTheNumberIsTheExitCode) {
  auto result = RunInChild([](int) {
    ConsoleStart();
    SetExitChainHead(ChainWritesA);
    ConsoleWriteLine("Pass 1:");
    raise(SIGINT);  // a noted press does not stop the report
    ReportFailure(FailureShortWrite);
  });
  EXPECT_EQ(result.exitCode, 101);
  auto lines = result.output;
  ASSERT_EQ(lines.rfind("Pass 1:\nhandler A\nRuntime error 101 at ", 0), 0u) << lines;
  EXPECT_EQ(lines.size(),
            std::string("Pass 1:\nhandler A\nRuntime error 101 at XXXX:XXXX.\n").size());
}

void ThrowLengthError() { throw std::length_error("a string grew past its limit"); }
// The test framework catches what a test body throws; an exception that leaves a noexcept
// function reaches std::terminate as one that nobody catches in the program would.
void ThrowPastNoexcept() noexcept {
  void (*volatile thrower)() = ThrowLengthError;
  thrower();
}

TEST(FailureReportExit, AnExceptionNobodyCatchesEndsThroughTheChainWith217) {
  auto result = RunInChild([](int) {
    InstallUnexpectedExceptionReport();
    ConsoleStart();
    SetExitChainHead(ChainWritesA);
    ConsoleWrite("Pass 2:");
    ThrowPastNoexcept();
  });
  EXPECT_EQ(result.exitCode, 217);
  ASSERT_EQ(result.output.rfind("Pass 2:handler A\nRuntime error 217 at ", 0), 0u) << result.output;
  EXPECT_EQ(result.output.size(),
            std::string("Pass 2:handler A\nRuntime error 217 at XXXX:XXXX.\n").size());
}

}  // namespace
}  // namespace quilvex::platform
