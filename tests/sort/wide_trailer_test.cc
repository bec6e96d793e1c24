// The final merge with the wide trailer, on sparse inputs larger than 4 GiB: terminated
// records fetched across 2^32 - 1 and 2^32, fixed-length records numbered past 2^31 gathered
// by the output batch, every key record built, merged, decoded and fetched as a job with an
// input of that size does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "keys/key_builder.h"
#include "keys/key_record.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "sort/record_output.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

constexpr uint64_t FourGib = uint64_t{1} << 32;

class WideTrailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitJobState();
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    JobState& job = Job();
    for (uint32_t i = 1; i <= job.inputFiles.count; ++i) {
      if (job.inputFiles.entries[i].file.IsOpen()) job.inputFiles.entries[i].file.Close();
    }
    if (job.output.file.IsOpen()) job.output.file.Close();
    ASSERT_EQ(chdir(previous_), 0);
  }

  // A sparse input of `size` bytes holding `pieces` at their offsets, opened as input 1.
  void OpenSparseInput(uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    dir_.Write("in.dat", "");
    FILE* f = std::fopen("in.dat", "r+b");
    ASSERT_NE(f, nullptr);
    for (const auto& [offset, bytes] : pieces) {
      ASSERT_EQ(::fseeko(f, off_t(offset), SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
    ASSERT_EQ(::truncate("in.dat", off_t(size)), 0);
    JobState& job = Job();
    job.inputFiles.count = 1;
    ASSERT_TRUE(job.inputFiles.entries[1].file.OpenReadWrite("in.dat"));
    ASSERT_TRUE(job.output.file.Create("out.dat"));
  }

  // The job's sort state as the sort driver and pass 2 leave it for an input of that size.
  void StartJob(uint16_t fixedLength, uint16_t keyLength) {
    JobState& job = Job();
    job.format.fixedLength = fixedLength;
    job.format.dbaseHeaderLength = 0;
    job.format.terminator = {10};
    job.format.terminatorLength = 1;
    KeySpec spec = DefaultKeySpec();
    spec.segmentCount = 1;
    spec.segments[1].position = 1;
    spec.segments[1].length = keyLength;
    job.keySpec = spec;
    const uint64_t size = job.inputFiles.entries[1].file.Size();
    job.sort.locatorWidth = LocatorWidthFor(size);
    ASSERT_EQ(job.sort.locatorWidth, WideLocatorWidth);
    ComputeKeyRecordLength();
    job.sort.batchCapacity = BatchCapacityFor(fixedLength, job.sort.keyRecordLength);
    job.sort.batchFill = 0;
    TrailerLimits& limits = job.sort.trailerLimits;
    limits = TrailerLimits{};
    limits.locatorWidth = job.sort.locatorWidth;
    limits.fileCount = 1;
    limits.fileSize[1] = size;
    limits.terminatorLength = 1;
    limits.fixedLength = fixedLength;
    limits.recordCount[1] = FixedRecordCount(size, 0, fixedLength);
    KeyBufferPool& pool = job.pool;
    pool.recordsPerBuffer = KeyBufferLimit / job.sort.keyRecordLength;
    pool.buffers[1].reset(new uint8_t[KeyBufferLimit]);
    pool.bufferFill[1] = 0;
    pool.currentBuffer = 1;
  }

  // Builds the next key record into key buffer 1.
  void Build() {
    KeyBufferPool& pool = Job().pool;
    BuildKeyRecord(1, pool.buffers[1].get() + pool.bufferFill[1] * Job().sort.keyRecordLength);
    ++pool.bufferFill[1];
  }

  // Sorts buffer 1 by hand (the tests' records are few) and merges it into the output.
  std::string MergeToOutput() {
    KeyBufferPool& pool = Job().pool;
    const uint32_t length = Job().sort.keyRecordLength;
    std::vector<std::string> records;
    for (uint32_t r = 0; r < pool.bufferFill[1]; ++r) {
      records.emplace_back(reinterpret_cast<const char*>(pool.buffers[1].get()) + r * length,
                           length);
    }
    std::sort(records.begin(), records.end(), test::UnsignedLess);
    for (uint32_t r = 0; r < records.size(); ++r) {
      std::memcpy(pool.buffers[1].get() + r * length, records[r].data(), length);
    }
    MergeKeyRecords(MergeInto::Output, MergeFrom::KeyBuffers);
    Job().output.file.Close();
    return dir_.Read("out.dat");
  }

  test::TempDir dir_;
  char previous_[4096];
};

TEST_F(WideTrailerTest, TerminatedRecordsAcrossFourGibAreFetchedWhole) {
  // A record from 2^32 - 2 across the 32-bit boundary, one at 2^32 and an unterminated last.
  const std::vector<std::pair<uint64_t, std::string>> records = {
      {FourGib - 2, "c-across\n"}, {FourGib + 7, "a-at-4g\n"}, {FourGib + 15, "b-last"}};
  OpenSparseInput(FourGib + 21, records);
  StartJob(0, 1);
  ASSERT_EQ(Job().sort.keyRecordLength, 1 + WideKeyTrailerLength);
  for (const auto& [offset, bytes] : records) {
    std::memcpy(Job().ioBuffer.get(), bytes.data(), bytes.size());
    Job().sort.recordLocator = offset;
    Job().sort.recordLength = static_cast<uint16_t>(bytes.size() + (bytes.back() != '\n'));
    Build();
  }
  EXPECT_EQ(MergeToOutput(), "a-at-4g\nb-last\nc-across\n");
}

TEST_F(WideTrailerTest, FixedRecordsNumberedPastTwoToThe31GoThroughTheOutputBatch) {
  // Records of 4 bytes in 8 GiB: numbers 1, 2^30 + 1 (at 2^32), 2^31 and the last, 2^31 + 2.
  constexpr int64_t Last = (int64_t{1} << 31) + 2;
  const std::vector<std::pair<int64_t, std::string>> records = {
      {1, "DDD1"}, {(int64_t{1} << 30) + 1, "BBB4"}, {int64_t{1} << 31, "AAA8"}, {Last, "CCC9"}};
  std::vector<std::pair<uint64_t, std::string>> pieces;
  for (const auto& [number, bytes] : records) pieces.push_back({uint64_t(number - 1) * 4, bytes});
  OpenSparseInput(uint64_t(Last) * 4, pieces);
  StartJob(4, 3);
  ASSERT_EQ(Job().sort.trailerLimits.recordCount[1], Last);
  for (const auto& [number, bytes] : records) {
    Job().sort.recordNumber = number;
    Job().sort.recordLocator = uint64_t(number - 1);
    Build();
  }
  EXPECT_EQ(MergeToOutput(), "AAA8BBB4CCC9DDD1");
}

}  // namespace
}  // namespace quilvex
