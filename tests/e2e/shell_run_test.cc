// The program shell from outside: the missing-parameter lines, help requests, settings files
// that run and that abort, parameters kept as the shell passed them, and a break at the help
// screen's key prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/help_screen.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using test::AbortBlock;
using test::Banner;
using test::RunIn;
using test::RunOptions;
using test::RunQuilvex;
using test::TempDir;
using Args = std::vector<std::string>;

std::string Echo(const std::string& source, const std::string& destination,
                 const std::string& format, const std::string& key) {
  return "Input File:  " + source + "\nOutput File: " + destination + "\nFormat:      " + format +
         "\nKey(s):      " + key + "\n";
}

// The 24 help rows as a stream shows them: every row with its line end.
std::string HelpRows() {
  std::vector<std::string> rows(HelpLineCount + 1);
  for (const HelpPiece& piece : HelpScreenPieces()) rows[piece.line] += piece.text;
  std::string text;
  for (int line = 1; line <= HelpLineCount; ++line) text += rows[line] + "\n";
  return text;
}

TEST(ShellRun, NoParameterWritesTwoLinesAndExitsWithOne) {
  TempDir dir;
  const auto r = RunIn(dir, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "Required parameter missing.\nType:  QuilvexC /?\n");
  EXPECT_TRUE(dir.List().empty());
}

TEST(ShellRun, HelpRequestsShowOnlyTheHelpScreen) {
  const std::string help = HelpRows();
  ASSERT_EQ(test::Lines(help).front(),
            "Sort any size file(s) with specified key(s)                  Quilvex(tm)");
  ASSERT_EQ(test::Lines(help).back(), "Press any key to continue:");
  const Args cases[] = {
      {"/?"}, {"a", "b", "/?"}, {"h"}, {"?"}, {"/h"}, {"/H"}, {"in.txt", "out.txt", "CRLF", "1/?"}};
  for (const Args& args : cases) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    const auto r = RunIn(dir, args);  // end of input counts as the key
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, help);
    EXPECT_TRUE(dir.List().empty());  // nothing of the job is done
  }
}

// --help and -h showed the help screen and waited for a key: `QuilvexC --help | head` wrote
// "Press any key to continue:" into the pipe and, with standard input a pipe that stays open,
// never ended. They write the help text (the rows of the screen but its key prompt) and end
// at once, whatever standard input holds.
TEST(ShellRun, HelpOptionsWriteTheHelpTextWithoutWaitingForAKey) {
  std::string text = HelpRows();
  text.erase(text.size() - std::string("Press any key to continue:\n").size());
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), HelpLineCount - 1);
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    RunOptions options;
    options.workingDirectory = dir.path();
    options.keepStandardInputOpen = true;  // a key read would wait here until the timeout
    options.timeoutSeconds = 60;
    const auto r = RunQuilvex({option}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, text);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(dir.List().empty());
  }
}

// A wildcard source such as 'logs/?.TXT' once showed the help screen and ended with exit code 0,
// so a batch job silently sorted nothing.
TEST(ShellRun, SlashQuestionMarkInsideASourceOrDestinationPathIsNoHelpRequest) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "logs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  dir.Write("logs/b.TXT", "b\r\n");
  dir.Write("logs/a.txt", "a\r\n");
  dir.Write("logs/ab.TXT", "c\r\n");  // two characters: no match
  auto r = RunIn(dir, {"logs/?.TXT", "out/x.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, test::SuccessTranscript);
  EXPECT_EQ(dir.Read("out/x.txt"), "a\r\nb\r\n");

  // "/?" in a destination path: the file is named "?.txt".
  r = RunIn(dir, {"logs/a.txt", "out/?.txt", "CRLF", "1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, test::SuccessTranscript);
  EXPECT_EQ(dir.Read("out/?.txt"), "a\r\n");
}

TEST(ShellRun, SlashQuestionMarkOutsideAPathStillAsksForHelp) {
  const Args cases[] = {
      {"logs/?.TXT"},                     // a lone parameter is no path
      {"logs/?.TXT", "out.txt", "CR/?"},  // anywhere in the format
      {"/?.TXT", "out.txt"},              // at the start of the source
      {"logs/a.txt", "/?"},               // at the start of the destination
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(args.front() + " " + args.back());
    TempDir dir;
    const auto r = RunIn(dir, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, HelpRows());
    EXPECT_TRUE(dir.List().empty());
  }
}

TEST(ShellRun, VersionWritesTheBannerLineAndExitsWithZero) {
  TempDir dir;
  const auto r = RunIn(dir, {"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, test::BannerLine + "\n");
  EXPECT_TRUE(dir.List().empty());
}

// A settings file named like an option is run through a path or with its extension.
TEST(ShellRun, SettingsFilesNamedLikeOptions) {
  struct Case {
    std::string fileName;  // as written on disk
    std::string parameter;
  };
  const std::string job = "REM INPUT   IN1.TXT\r\nREM OUTPUT  OUT.TXT\r\nQUILVEX %1 %2 CRLF 0\r\n";
  const Case cases[] = {
      {"--help.qvs", "--help.qvs"},
      {"--HELP.QVS", "./--help.qvs"},
      {"-h.qvs", "./-h.qvs"},
      {"--version.qvs", "--version.QVS"},
      // The first "." counts for the extension, also in "./": ./--help reads .QVS.
      {".QVS", "./--help"},
      {".QVS", "./--version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    TempDir dir;
    dir.Write(c.fileName, job);
    dir.Write("IN1.TXT", "b\r\n");
    const auto r = RunIn(dir, {c.parameter});
    EXPECT_EQ(r.exitCode, 51);
    EXPECT_EQ(r.output, Banner + Echo("IN1.TXT", "OUT.TXT", "CRLF", "0") +
                            AbortBlock("Invalid value for key position."));
  }
}

TEST(ShellRun, SlashHAsSecondParameterIsNoHelpRequest) {
  TempDir dir;
  const auto r = RunIn(dir, {"a", "/h"});
  EXPECT_EQ(r.exitCode, 20);
  EXPECT_EQ(r.output, Banner + AbortBlock("File not found: a"));
}

TEST(ShellRun, ParametersAreNotSplitAtBlanks) {
  TempDir dir;
  dir.Write("my data.txt", "b\r\na\r\n");
  // The key aborts the run after the output file has been created.
  const auto r = RunIn(dir, {"my data.txt", "sorted out.txt", "CRLF", "0"});
  EXPECT_EQ(r.exitCode, 51);
  EXPECT_EQ(r.output, Banner + AbortBlock("Invalid value for key position."));
  EXPECT_TRUE(dir.Exists("sorted out.txt"));
}

TEST(ShellRun, SettingsFilesThatRun) {
  struct SettingsCase {
    const char* what;
    std::string fileName;  // as written on disk
    std::string text;
    std::string parameter;
  };
  const std::string job =
      "REM INPUT   IN1.TXT\r\nrem input   in2.txt\r\nREM OUTPUT  OUT.TXT\r\n"
      "QUILVEX %1 %2 CRLF 0\r\n";
  const std::string lfJob =
      "REM INPUT   IN1.TXT\nrem input   in2.txt\nREM OUTPUT  OUT.TXT\nQUILVEX %1 %2 CRLF 0";
  const SettingsCase cases[] = {
      {"default extension", "JOB.QVS", job, "job"},
      {"extension replaced", "JOB.QVS", job, "job.txt"},
      {"lower-case file on disk", "job.qvs", job, "Job.Qvs"},
      {"LF line ends, no final line end", "JOB.QVS", lfJob, "JOB"},
      {"first dot in the directory part", ".QVS", job, "../job"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write(c.fileName, c.text);
    dir.Write("IN1.TXT", "b\r\n");
    dir.Write("IN2.TXT", "a\r\n");
    const auto r = RunIn(dir, {c.parameter});
    EXPECT_EQ(r.exitCode, 51);
    EXPECT_EQ(r.output, Banner + Echo("IN1.TXT+IN2.txt", "OUT.TXT", "CRLF", "0") +
                            AbortBlock("Invalid value for key position."));
    // The job ran on from the settings: the output file was created before the key failed.
    EXPECT_TRUE(dir.Exists("OUT.TXT"));
  }
}

TEST(ShellRun, SettingsFileWithOnlyADestinationUsesEmptyValues) {
  TempDir dir;
  dir.Write("JOB.QVS", "REM OUTPUT  OUT.TXT\r\n");
  const auto r = RunIn(dir, {"job"});
  // The empty source list then fails in the input file list, after the echo lines.
  EXPECT_EQ(r.exitCode, 20);
  EXPECT_EQ(r.output, Banner + Echo("", "OUT.TXT", "", "") + AbortBlock("File not found: "));
  EXPECT_FALSE(dir.Exists("OUT.TXT"));
}

TEST(ShellRun, SettingsFilesThatAbortWith25) {
  struct InvalidCase {
    const char* what;
    std::string text;  // written as JOB.QVS unless empty
    std::string parameter;
  };
  const InvalidCase cases[] = {
      {"missing file", "", "job"},
      {"missing file for an empty parameter", "", ""},
      {"empty line in the middle",
       "REM INPUT   IN1.TXT\r\n\r\nREM OUTPUT  OUT.TXT\r\nQUILVEX %1 %2 CRLF 1\r\n", "job"},
      {"empty line at the end", "REM INPUT   IN1.TXT\r\nREM OUTPUT  OUT.TXT\r\n\r\n", "job"},
      {"unknown line", "REM INPUT   IN1.TXT\r\nREM a comment\r\nREM OUTPUT  OUT.TXT\r\n", "job"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!c.text.empty()) dir.Write("JOB.QVS", c.text);
    dir.Write("IN1.TXT", "b\r\n");
    const auto r = RunIn(dir, {c.parameter});
    EXPECT_EQ(r.exitCode, 25);
    // Nothing is echoed, and the job goes no further.
    EXPECT_EQ(r.output, Banner + AbortBlock("Invalid Quilvex Settings file."));
    EXPECT_FALSE(dir.Exists("OUT.TXT"));
  }
}

TEST(ShellRun, ADirectoryIsNoSettingsFile) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "JOB.QVS").c_str(), 0755), 0);
  const auto r = RunIn(dir, {"job"});
  EXPECT_EQ(r.exitCode, 25);
  EXPECT_EQ(r.output, Banner + AbortBlock("Invalid Quilvex Settings file."));
}

TEST(ShellRun, AnUnreadableSettingsFileAbortsWith25) {
  TempDir dir;
  dir.Write("JOB.QVS", "REM OUTPUT  OUT.TXT\r\n", 0200);
  RunOptions options;
  options.workingDirectory = dir.path();
  options.unprivileged = true;  // root reads any file
  const auto r = RunQuilvex({"job"}, options);
  EXPECT_EQ(r.exitCode, 25);
  EXPECT_EQ(r.output, Banner + AbortBlock("Invalid Quilvex Settings file."));
}

// True once the process sleeps. At the help prompt the program has nothing left to do but wait
// for its key: a sleeping state after start-up is that wait (the state letter of
// /proc/PID/stat, the same on every processor).
bool Sleeps(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');  // the command name may hold blanks and parentheses
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(ShellRun, BreakAtTheHelpPromptEndsWith255) {
  TempDir dir;
  RunOptions options;
  options.workingDirectory = dir.path();
  options.keepStandardInputOpen = true;  // no key arrives: the program waits at the prompt
  bool sawWait = false;
  options.whileRunning = [&](int pid) {
    // The break must arrive while the program waits for its key: it is sent only once the
    // program has been seen asleep twice in a row, and never if it is not.
    for (int i = 0, asleep = 0; i < 20000 && !sawWait; ++i) {
      asleep = Sleeps(pid) ? asleep + 1 : 0;
      sawWait = asleep >= 2;
      if (!sawWait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, sawWait ? SIGINT : SIGKILL);
  };
  const auto r = RunQuilvex({"/?"}, options);
  ASSERT_TRUE(sawWait) << "the program never waited for its key";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 255);
  std::string expected = HelpRows();
  expected.insert(expected.size() - 1, "^C");  // "^C" follows the prompt on its row
  EXPECT_EQ(r.output, expected);
}

}  // namespace
}  // namespace quilvex
