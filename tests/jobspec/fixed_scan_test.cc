// ParseRecordFormat with "FIXED": the first record of input file 1 is measured up to its first
// CR LF, and the file is left at its start.
#include <gtest/gtest.h>

#include <string>

#include "jobspec/record_format.h"
#include "shell/job_state.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

class FixedScanTest : public ::testing::Test {
 protected:
  // Prepares the job as the earlier phases leave it: input file 1 open, parameter 3 "fixed".
  void Prepare(const std::string& contents) {
    dir.Write("in.dat", contents);
    InitJobState();
    Job().params = {dir / "in.dat", dir / "out.dat", "fixed"};
    Job().inputFiles.count = 1;
    Job().inputFiles.entries[1].name = dir / "in.dat";
    ASSERT_TRUE(Job().inputFiles.entries[1].file.OpenReadWrite(dir / "in.dat"));
  }
  test::TempDir dir;
};

TEST_F(FixedScanTest, MeasuresFirstRecordAndLeavesTheFileAtItsStart) {
  struct ScanCase {
    std::string contents;
    uint16_t length;
  };
  const ScanCase cases[] = {
      {std::string(78, 'a') + "\r\n" + std::string(78, 'b') + "\r\n", 80},
      {std::string(127, 'a') + "\r\n", 129},  // the pair spans two 128-byte pieces
      {"x\r\r\n", 4},
      {"\r\n", 2},
      {std::string(65532, 'a') + "\r\n", 65534},  // the longest accepted record
  };
  for (const ScanCase& c : cases) {
    Prepare(c.contents);
    ParseRecordFormat();
    EXPECT_EQ(Job().format.fixedLength, c.length);
    EXPECT_FALSE(Job().format.delimited);
    char first = 0;
    EXPECT_EQ(Job().inputFiles.entries[1].file.Read(&first, 1), 1u);
    EXPECT_EQ(first, c.contents[0]);
    Job().inputFiles.entries[1].file.Close();
  }
}

TEST_F(FixedScanTest, NoUsableFirstRecordIsError41) {
  const std::string cases[] = {
      "",
      "no line end",
      "only\n",
      std::string(65533, 'a') + "\r\n",  // 65,535 bytes with its CR LF
      std::string(70000, 'a') + "\r\n",  // the scan stops at 65,535 bytes
  };
  for (const std::string& contents : cases) {
    Prepare(contents);
    EXPECT_EXIT(ParseRecordFormat(), ::testing::ExitedWithCode(41), "")
        << "contents of " << contents.size() << " bytes";
    Job().inputFiles.entries[1].file.Close();
  }
}

}  // namespace
}  // namespace quilvex
