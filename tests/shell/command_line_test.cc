// The help test over parameter lists, and GetParam with parameters from the command line and
// from a settings file.
#include "shell/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/job_state.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using Params = std::vector<std::string>;

TEST(HelpRequest, Table) {
  const std::pair<Params, bool> cases[] = {
      {{"/?"}, true},
      {{"a", "b", "/?"}, true},
      {{"a", "b", "c", "d", "/?"}, true},
      // "/?" in the format and key: anywhere.
      {{"a", "b", "x/?y"}, true},
      {{"a", "b", "CRLF", "1/?"}, true},
      // Source and destination of a run are paths: "/?" asks for help only at their start,
      // a "/" after another character is a directory separator.
      {{"/?", "b"}, true},
      {{"a", "/?"}, true},
      {{"/?x", "b", "CRLF"}, true},
      {{"logs/?.TXT", "out.txt"}, false},
      {{"in.txt", "out/?.txt"}, false},
      {{"a", "x/?y", "c", "d"}, false},
      {{"a.txt+b/?", "out"}, false},
      {{"a.txt+/?", "out"}, false},  // the "/" follows the "+"
      {{"dir//?", "out"}, false},
      // A lone parameter is no path: "/?" anywhere in it asks for help.
      {{"logs/?.TXT"}, true},
      {{"x/?"}, true},
      {{"h"}, true},
      {{"H"}, true},
      {{"?"}, true},
      {{"/h"}, true},
      {{"/H"}, true},
      {{"-h"}, true},
      {{"--help"}, true},
      {{"a", "/h"}, false},  // H, ?, /H, -h, --help ask for help only as the one parameter
      {{"--help", "b"}, false},
      {{"a", "-h"}, false},
      {{"./--help"}, false},  // the way to a settings file named --help
      {{"--HELP"}, false},
      {{"-H"}, false},
      {{"--help.qvs"}, false},
      {{"--version"}, false},
      {{"h", "b"}, false},
      {{"?", "b"}, false},
      {{"-?"}, false},
      {{"HELP"}, false},
      {{"hh"}, false},
      {{"/hx"}, false},
      {{"\\?"}, false},
      {{"?/"}, false},
      {{}, false},
      {{""}, false},
  };
  for (const auto& [params, help] : cases) {
    std::string shown;
    for (const auto& p : params) shown += "[" + p + "]";
    EXPECT_EQ(IsHelpRequest(params), help) << shown;
  }
}

TEST(VersionRequest, OnlyTheLoneParameterVersion) {
  EXPECT_TRUE(IsVersionRequest({"--version"}));
  const Params others[] = {
      {}, {"--VERSION"}, {"-v"}, {"./--version"}, {"--version", "b"}, {"a", "--version"}};
  for (const Params& params : others) EXPECT_FALSE(IsVersionRequest(params));
}

class GetParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitJobState();
    Job().params.clear();
  }
};

TEST_F(GetParamTest, CommandLineParameters) {
  Job().params = {"a.txt+b.txt", "out file.txt"};
  EXPECT_EQ(GetParam(1), "a.txt+b.txt");
  EXPECT_EQ(GetParam(2), "out file.txt");  // a parameter may hold blanks
  EXPECT_EQ(GetParam(3), "");
  EXPECT_EQ(GetParam(4), "");
  EXPECT_TRUE(Job().settings.resolved);
  EXPECT_FALSE(Job().settings.settingsMode);

  InitJobState();
  Job().params = {"in", "out", "", "5(2)/D"};
  EXPECT_EQ(GetParam(3), "");  // an empty parameter stays empty
  EXPECT_EQ(GetParam(4), "5(2)/D");
  EXPECT_EQ(GetParam(5), "");
}

TEST_F(GetParamTest, NamesAreKeptWholeFormatAndKeyAreCut) {
  const std::string longName(400, 'n');
  const std::string longText(400, '1');
  Job().params = {longName, longName, longText, longText};
  EXPECT_EQ(GetParam(1), longName);
  EXPECT_EQ(GetParam(2), longName);
  EXPECT_EQ(GetParam(3), longText.substr(0, 255));
  EXPECT_EQ(GetParam(4), longText.substr(0, 255));
}

TEST_F(GetParamTest, OneParameterReadsTheSettingsFileOnce) {
  test::TempDir dir;
  // The name is upper-cased and looked up without regard to case.
  dir.Write("Job.qvs", "REM INPUT   A.TXT\r\nREM OUTPUT  OUT.TXT\r\nQUILVEX %1 %2 COMMA 2+1\r\n");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Job().params = {"job"};
  EXPECT_EQ(GetParam(1), "A.TXT");
  // Later calls only return values: the file is not read again.
  dir.Write("Job.qvs", "REM OUTPUT  OTHER\r\n");
  EXPECT_EQ(GetParam(2), "OUT.TXT");
  EXPECT_EQ(GetParam(3), "COMMA");
  EXPECT_EQ(GetParam(4), "2+1");
  EXPECT_EQ(GetParam(9), "2+1");  // any other number is the key
  EXPECT_TRUE(Job().settings.settingsMode);
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
}  // namespace quilvex
