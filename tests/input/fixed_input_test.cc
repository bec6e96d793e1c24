// Fixed-length records: the record count from file size, header and record length; record
// availability against the current file's size, also past 2^31 and 2^32 records.
#include "input/fixed_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "shell/job_state.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

struct CountCase {
  uint32_t size;
  uint16_t header;
  uint16_t length;
  int32_t count;
};

TEST(FixedRecordCount, CountsWholeRecordsAndPartialsOfTwoBytesOrMore) {
  const CountCase cases[] = {
      {30, 0, 10, 3},  // whole records only
      {31, 0, 10, 3},  // one byte after the last record is not a record
      {32, 0, 10, 4},  // two bytes are a partial record
      {39, 0, 10, 4},
      {0, 0, 10, 0},  // empty
      {5, 0, 1, 4},   // with L = 1 the last byte is never a record
      {1, 0, 1, 0},
      {0, 0, 1, -1},  // no record: 1 <= -1 is false
      {1, 0, 10, 0},
      {2, 0, 10, 1},
      {161, 97, 32, 2},  // dBASE: header, two records and 0x1A
      {97, 97, 32, 0},   // header only
      {98, 97, 32, 0},   // header and 0x1A
      {99, 97, 32, 1},   // header and a two-byte partial record
      {40, 97, 32, 0},   // shorter than the header: truncation toward zero
      {10, 100, 10, -8},
      {0, 65535, 1, -65536},
      // Sizes just below 2 GiB: the numerator passes the 32-bit range, the count does not.
      {2147483647u, 0, 65535, 32769},
      {2147483647u, 0, 1, 2147483646},
      {2147483647u, 65535, 2, 1073709056},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(FixedRecordCount(c.size, c.header, c.length), c.count)
        << "S=" << c.size << " H=" << c.header << " L=" << c.length;
  }
}

TEST(FixedRecordOffset, StartsAfterTheHeaderInWholeRecords) {
  EXPECT_EQ(FixedRecordOffset(0, 10, 1), 0u);
  EXPECT_EQ(FixedRecordOffset(0, 10, 4), 30u);
  EXPECT_EQ(FixedRecordOffset(97, 32, 1), 97u);
  EXPECT_EQ(FixedRecordOffset(97, 32, 3), 161u);
  EXPECT_EQ(FixedRecordOffset(65535, 65535, 32768), 65535u + 32767u * 65535u);
}

class FixedInputTest : public ::testing::Test {
 protected:
  void SetUp() override { InitJobState(); }

  void OpenInput(uint8_t index, const std::string& name) {
    JobState& job = Job();
    job.inputFiles.count = std::max<uint8_t>(job.inputFiles.count, index);
    job.inputFiles.entries[index].name = name;
    ASSERT_TRUE(job.inputFiles.entries[index].file.OpenReadWrite(dir / name));
  }

  // A sparse file of `size` bytes.
  void MakeSized(const std::string& name, off_t size) {
    dir.Write(name, "");
    ASSERT_EQ(::truncate((dir / name).c_str(), size), 0);
  }

  test::TempDir dir;
};

TEST_F(FixedInputTest, AvailabilityFollowsTheSizeRecordedAtTheOpen) {
  dir.Write("in.dat", std::string(25, 'x'));
  OpenInput(1, "in.dat");
  JobState& job = Job();
  job.format.fixedLength = 10;
  job.sort.currentFile = 1;
  job.sort.recordNumber = 3;
  EXPECT_TRUE(FixedRecordAvailable());  // 25 bytes: records of 10, 10 and 5
  job.sort.recordNumber = 4;
  EXPECT_FALSE(FixedRecordAvailable());
  // Records appended after the open are not part of this sort.
  ASSERT_EQ(::truncate((dir / "in.dat").c_str(), 45), 0);
  EXPECT_FALSE(FixedRecordAvailable());

  job.format.dbaseHeaderLength = 12;  // 25 - 12 = 13 bytes: two records, the second partial
  job.sort.recordNumber = 2;
  EXPECT_TRUE(FixedRecordAvailable());
  job.sort.recordNumber = 3;
  EXPECT_FALSE(FixedRecordAvailable());
}

// Inputs of 2 GiB or more used to be refused (error 26): their records are counted in 64 bits,
// past 2^31 and 2^32 records (sparse files of that size).
TEST_F(FixedInputTest, InputsPastTwoAndFourGibCountEveryRecord) {
  struct SizeCase {
    off_t size;
    uint16_t length;
    int64_t lastRecord;
  };
  const SizeCase cases[] = {
      {(off_t{1} << 31) + 10, 1, (int64_t{1} << 31) + 9},
      {(off_t{1} << 32) + 2, 2, (int64_t{1} << 31) + 1},
      {(off_t{1} << 33) + 1, 1, int64_t{1} << 33},
  };
  JobState& job = Job();
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    MakeSized("big.dat", c.size);
    OpenInput(1, "big.dat");
    job.format.fixedLength = c.length;
    job.format.dbaseHeaderLength = 0;
    job.sort.currentFile = 1;
    job.sort.recordNumber = c.lastRecord;
    EXPECT_TRUE(FixedRecordAvailable());
    job.sort.recordNumber = c.lastRecord + 1;
    EXPECT_FALSE(FixedRecordAvailable());
    job.inputFiles.entries[1].file.Close();
  }
}

}  // namespace
}  // namespace quilvex
