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

// Which help a parameter list asks for: the screen (with its key prompt), the plain text of
// --help and -h, or none.
enum class Help { None, Screen, Text };

TEST(HelpRequest, Table) {
  const std::pair<Params, Help> cases[] = {
      {{"/?"}, Help::Screen},
      {{"a", "b", "/?"}, Help::Screen},
      {{"a", "b", "c", "d", "/?"}, Help::Screen},
      // "/?" in the format and key: anywhere.
      {{"a", "b", "x/?y"}, Help::Screen},
      {{"a", "b", "CRLF", "1/?"}, Help::Screen},
      // Source and destination of a run are paths: "/?" asks for help only at their start,
      // a "/" after another character is a directory separator.
      {{"/?", "b"}, Help::Screen},
      {{"a", "/?"}, Help::Screen},
      {{"/?x", "b", "CRLF"}, Help::Screen},
      {{"logs/?.TXT", "out.txt"}, Help::None},
      {{"in.txt", "out/?.txt"}, Help::None},
      {{"a", "x/?y", "c", "d"}, Help::None},
      {{"a.txt+b/?", "out"}, Help::None},
      {{"a.txt+/?", "out"}, Help::None},  // the "/" follows the "+"
      {{"dir//?", "out"}, Help::None},
      // A lone parameter is no path: "/?" anywhere in it asks for help.
      {{"logs/?.TXT"}, Help::Screen},
      {{"x/?"}, Help::Screen},
      {{"h"}, Help::Screen},
      {{"H"}, Help::Screen},
      {{"?"}, Help::Screen},
      {{"/h"}, Help::Screen},
      {{"/H"}, Help::Screen},
      {{"-h"}, Help::Text},
      {{"--help"}, Help::Text},
      {{"a", "/h"}, Help::None},  // H, ?, /H, -h, --help ask for help only as the one parameter
      {{"--help", "b"}, Help::None},
      {{"a", "-h"}, Help::None},
      {{"./--help"}, Help::None},  // a settings file (it reads .QVS)
      {{"--HELP"}, Help::None},
      {{"-H"}, Help::None},
      {{"--help.qvs"}, Help::None},
      {{"--version"}, Help::None},
      {{"h", "b"}, Help::None},
      {{"?", "b"}, Help::None},
      {{"-?"}, Help::None},
      {{"HELP"}, Help::None},
      {{"hh"}, Help::None},
      {{"/hx"}, Help::None},
      {{"\\?"}, Help::None},
      {{"?/"}, Help::None},
      {{}, Help::None},
      {{""}, Help::None},
  };
  for (const auto& [params, help] : cases) {
    std::string shown;
    for (const auto& p : params) shown += "[" + p + "]";
    EXPECT_EQ(IsHelpRequest(params), help == Help::Screen) << shown;
    EXPECT_EQ(IsHelpTextRequest(params), help == Help::Text) << shown;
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
