// The abort block and its messages, and the break guard's install and restore.
#include "shell/abort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/keyboard_break.h"
#include "shell/exit_handler.h"
#include "shell/job_state.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

TEST(ErrorMessage, Table) {
  const std::pair<int, std::string> cases[] = {
      {2, "User interupted.  Ctrl-Break was pressed."},
      {10, "Insufficient memory."},
      {11, "Insufficient number of Files avalible."},
      {20, "File not found: "},
      {21, "No files found for given filespec."},
      {22, "Invalid input files.  No files found."},
      {23, "Too many input files."},
      {24, "Ilegal dBASE file."},
      {25, "Invalid Quilvex Settings file."},
      {26, "File too large: "},
      {30, "Invalid output file "},
      {40, "Invalid file format parameter."},
      {41, "Record length is too long."},
      {51, "Invalid value for key position."},
      {52, "Invalid value for key length."},
      {53, "Key goes beyond end of record."},
      {0, "Unknown Error Code Encountered."},
      {1, "Unknown Error Code Encountered."},
      {3, "Unknown Error Code Encountered."},
      {50, "Unknown Error Code Encountered."},
      {255, "Unknown Error Code Encountered."},
  };
  for (const auto& [code, message] : cases) {
    EXPECT_EQ(ErrorMessage(static_cast<ErrorCode>(code)), message) << code;
  }
}

// Runs the abort in a child whose console writes to a file, and returns the last four lines
// the child wrote (anything the console held from earlier tests comes before them).
std::vector<std::string> AbortLines(const std::string& file) {
  std::vector<std::string> lines = test::Lines(test::ReadFileBytes(file));
  if (lines.size() > 4) lines.erase(lines.begin(), lines.end() - 4);
  return lines;
}

void RedirectConsole(const std::string& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
}

std::vector<std::string> Block(const std::string& message) {
  return {" ", "Quilvex aborting...", message, "For help, enter:  QUILVEX /?"};
}

TEST(AbortRunDeathTest, WritesTheBlockAndExitsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  const std::string out = dir / "console";
  InitJobState();

  EXPECT_EXIT((RedirectConsole(out), AbortRun(ErrInvalidKeyLength)), ::testing::ExitedWithCode(52),
              "");
  EXPECT_EQ(AbortLines(out), Block("Invalid value for key length."));

  // A code outside the table still ends with that code.
  EXPECT_EXIT((RedirectConsole(out), AbortRun(77)), ::testing::ExitedWithCode(77), "");
  EXPECT_EQ(AbortLines(out), Block("Unknown Error Code Encountered."));

  // Error 20 names the entry being opened, here the third.
  Job().inputFiles.count = 3;
  Job().inputFiles.entries[1].name = "one.txt";
  Job().inputFiles.entries[2].name = "two.txt";
  Job().inputFiles.entries[3].name = "three.txt";
  Job().inputFiles.openingIndex = 3;
  EXPECT_EXIT((RedirectConsole(out), AbortRun(ErrFileNotFound)), ::testing::ExitedWithCode(20), "");
  EXPECT_EQ(AbortLines(out), Block("File not found: three.txt"));

  Job().output.destinationName = "no/such/dir/out.txt";
  EXPECT_EXIT((RedirectConsole(out), AbortRun(ErrInvalidOutputFile)), ::testing::ExitedWithCode(30),
              "");
  EXPECT_EQ(AbortLines(out), Block("Invalid output file no/such/dir/out.txt"));

  EXPECT_EXIT((RedirectConsole(out), AbortRunNamingFile(ErrFileTooLarge, "big.dat")),
              ::testing::ExitedWithCode(26), "");
  EXPECT_EQ(AbortLines(out), Block("File too large: big.dat"));
}

TEST(AbortRunDeathTest, RestoresTheBreakHandling) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  const std::string out = dir / "console";
  InitJobState();
  platform::SetBreakHandler(platform::ConsoleBreakHandler);
  InstallBreakGuard();
  // The child checks the handler from the exit chain, after AbortRun has written its lines.
  static void (*checkHandler)() = [] {
    if (platform::CurrentBreakHandler() != platform::ConsoleBreakHandler) _exit(99);
  };
  EXPECT_EXIT(
      (RedirectConsole(out), platform::SetExitChainHead(checkHandler), AbortRun(ErrInvalidFormat)),
      ::testing::ExitedWithCode(40), "");
  RestoreBreakGuard();
}

TEST(BreakGuard, InstallAndRestoreHappenOnce) {
  InitJobState();
  platform::SetBreakHandler(platform::ConsoleBreakHandler);
  InstallBreakGuard();
  EXPECT_TRUE(Job().breakGuard.installed);
  EXPECT_EQ(platform::CurrentBreakHandler(), platform::IgnoreBreakHandler);
  // A second install must not remember the guard's own handler as the one to put back.
  InstallBreakGuard();
  RestoreBreakGuard();
  EXPECT_FALSE(Job().breakGuard.installed);
  EXPECT_EQ(platform::CurrentBreakHandler(), platform::ConsoleBreakHandler);
  // A restore while not installed changes nothing.
  platform::SetBreakHandler(platform::IgnoreBreakHandler);
  RestoreBreakGuard();
  EXPECT_EQ(platform::CurrentBreakHandler(), platform::IgnoreBreakHandler);
  platform::SetBreakHandler(platform::ConsoleBreakHandler);
}

TEST(ExitHandler, PutsThePreviousHeadBackAndRestoresTheGuard) {
  InitJobState();
  platform::SetBreakHandler(platform::ConsoleBreakHandler);
  static void (*previous)() = [] {};
  Job().previousExitHandler = previous;
  platform::SetExitChainHead(nullptr);
  InstallBreakGuard();
  ExitHandler();
  EXPECT_EQ(platform::ExitChainHead(), previous);
  EXPECT_FALSE(Job().breakGuard.installed);
  EXPECT_EQ(platform::CurrentBreakHandler(), platform::ConsoleBreakHandler);
  platform::SetExitChainHead(nullptr);
}

}  // namespace
}  // namespace quilvex
