// Fetching the records of the final merge through the fetch queue, in groups announced ahead:
// terminated records straight to the output, fixed-length records into the output batch's
// slots. More records than two groups come out in key order either way, and a key record that
// names no record of the inputs ends the run with failure 100 instead of being passed over.
#include "sort/record_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "input/fixed_records.h"
#include "keys/key_record.h"
#include "platform/failure_report.h"
#include "shell/job_state.h"
#include "sort/merge.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

// Key records of one key byte.
constexpr uint32_t Length = 1 + KeyTrailerLength;
// Past two groups of the queue, the last one partial.
constexpr uint32_t Records = 2 * FetchQueue::FetchGroup + 7;

// The record in key place k: key order is the reverse of input order.
uint32_t RecordAt(uint32_t k) { return Records - 1 - k; }

std::string RecordText(uint32_t r, bool fixed) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%03u", 'A' + r % 26, r);
  return fixed ? std::string(text) : text + std::string("\n");
}

// A job of input 1 in `dir`, records of 4 bytes ("A000", "B001", ...; LF-terminated or
// fixed-length), and key buffer 1 holding their key records in key order, as pass 2 leaves it
// for the final merge.
void StartJob(const test::TempDir& dir, bool fixed) {
  InitJobState();
  JobState& job = Job();
  std::string input;
  for (uint32_t r = 0; r < Records; ++r) input += RecordText(r, fixed);
  dir.Write("in.dat", input);
  job.inputFiles.count = 1;
  ASSERT_TRUE(job.inputFiles.entries[1].file.OpenReadWrite(dir / "in.dat"));
  ASSERT_TRUE(job.output.file.Create(dir / "out.dat"));
  job.format.fixedLength = fixed ? 4 : 0;
  job.format.dbaseHeaderLength = 0;
  job.format.terminator = {10};
  job.format.terminatorLength = fixed ? 0 : 1;
  job.sort.keyRecordLength = Length;
  job.sort.locatorWidth = NarrowLocatorWidth;
  job.sort.batchCapacity = BatchCapacityFor(job.format.fixedLength, Length);
  job.sort.batchFill = 0;
  TrailerLimits& limits = job.sort.trailerLimits;
  limits = TrailerLimits{};
  limits.fileCount = 1;
  limits.fileSize[1] = input.size();
  limits.terminatorLength = job.format.terminatorLength;
  limits.fixedLength = job.format.fixedLength;
  limits.recordCount[1] = FixedRecordCount(input.size(), 0, job.format.fixedLength);

  KeyBufferPool& pool = job.pool;
  pool.recordsPerBuffer = KeyBufferLimit / Length;
  pool.buffers[1].reset(new uint8_t[KeyBufferLimit]);
  pool.bufferFill[1] = Records;
  pool.mergeCursor[1] = 0;
  pool.currentBuffer = 1;
  for (uint32_t k = 0; k < Records; ++k) {
    uint8_t* keyRecord = pool.buffers[1].get() + k * Length;
    keyRecord[0] = static_cast<uint8_t>(k);
    uint8_t* trailer = TrailerOf(keyRecord, Length);
    trailer[TrailerFileIndexOffset] = 1;
    PutLocator(trailer + TrailerLocatorOffset, fixed ? RecordAt(k) + 1 : RecordAt(k) * 5);
    PutLength16(trailer + TrailerRecordLengthOffset, fixed ? 0 : 5);
  }
}

void CloseFiles() {
  JobState& job = Job();
  if (job.inputFiles.entries[1].file.IsOpen()) job.inputFiles.entries[1].file.Close();
  if (job.output.file.IsOpen()) job.output.file.Close();
}

TEST(RecordOutput, ChosenRecordsComeOutInKeyOrderAndAKeyRecordNamingNoneIsFailure100) {
  enum class Damage { None, FileIndex, PastTheEnd };
  struct Case {
    bool fixed;
    Damage damage;
    uint32_t place;  // the damaged key record's place in key order
  };
  const Case cases[] = {
      {false, Damage::None, 0},      {true, Damage::None, 0},        {false, Damage::FileIndex, 36},
      {true, Damage::FileIndex, 36}, {false, Damage::PastTheEnd, 2}, {true, Damage::PastTheEnd, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixed ? "fixed-length" : "terminated") + ", damage " +
                 std::to_string(int(c.damage)));
    test::TempDir dir;
    StartJob(dir, c.fixed);
    uint8_t* trailer = TrailerOf(Job().pool.buffers[1].get() + c.place * Length, Length);
    if (c.damage == Damage::None) {
      MergeKeyRecords(MergeInto::Output, MergeFrom::KeyBuffers);
      CloseFiles();
      std::string expected;
      for (uint32_t k = 0; k < Records; ++k) expected += RecordText(RecordAt(k), c.fixed);
      EXPECT_EQ(dir.Read("out.dat"), expected);
      continue;
    }
    if (c.damage == Damage::FileIndex) {
      trailer[TrailerFileIndexOffset] = 2;
    } else {
      PutLocator(trailer + TrailerLocatorOffset, c.fixed ? Records + 1 : Records * 5);
    }
    EXPECT_EXIT(MergeKeyRecords(MergeInto::Output, MergeFrom::KeyBuffers),
                ::testing::ExitedWithCode(platform::FailureShortRead), "");
    CloseFiles();
  }
}

}  // namespace
}  // namespace quilvex
