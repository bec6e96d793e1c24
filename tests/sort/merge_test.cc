// The k-way merge into run files: selection across sources with empty and early-exhausted
// sources, refills from run files in whole-buffer chunks, the empty run file, and run numbers
// past 65,535 with their stamps.
#include "sort/merge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keys/key_record.h"
#include "shell/job_state.h"
#include "sort/run_files.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

// Key records of one key byte: KeyRecordLength 8.
constexpr uint32_t Length = 8;
using KeyRecord = std::string;

KeyRecord Make(char key, uint8_t file, uint32_t locator) {
  KeyRecord r(Length, '\0');
  r[0] = key;
  uint8_t* trailer = reinterpret_cast<uint8_t*>(r.data()) + 1;
  trailer[TrailerFileIndexOffset] = file;
  PutLocator(trailer + TrailerLocatorOffset, locator);
  PutLength16(trailer + TrailerRecordLengthOffset, 3);
  return r;
}

std::string Join(const std::vector<KeyRecord>& records) {
  std::string bytes;
  for (const KeyRecord& r : records) bytes += r;
  return bytes;
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    JobState& job = Job();
    job.sort.keyRecordLength = Length;
    job.sort.batchFill = 0;
    job.format.fixedLength = 0;
    KeyBufferPool& pool = job.pool;
    pool.bufferCount = 8;
    pool.recordsPerBuffer = KeyBufferLimit / Length;
    pool.runCount = 0;
    for (uint32_t k = 1; k <= MaxKeyBuffers; ++k) {
      pool.buffers[k].reset(new uint8_t[Length * pool.recordsPerBuffer]);
      pool.bufferFill[k] = 0;
    }
  }
  void TearDown() override {
    for (auto& handle : Job().pool.runHandles) {
      if (handle.IsOpen()) handle.Close();
    }
    ASSERT_EQ(chdir(previous_), 0);
  }

  // Writes run file n as a merge of this run would, so that it can be read back.
  void WriteRunFile(uint32_t n, const std::string& bytes) {
    platform::RunFile& writer = Job().pool.runHandles[0];
    CreateRunFile(writer, n);
    writer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CloseWrittenRunFile(writer);
  }

  void Load(uint32_t k, const std::vector<KeyRecord>& records) {
    const std::string bytes = Join(records);
    std::copy(bytes.begin(), bytes.end(), Job().pool.buffers[k].get());
    Job().pool.bufferFill[k] = static_cast<uint32_t>(records.size());
  }

  test::TempDir dir_;
  char previous_[4096];
};

TEST_F(MergeTest, BuffersMergeInKeyThenInputOrderSkippingEmptySources) {
  // Equal keys in different sources leave by file index and locator, whatever source holds
  // them; source 2 is empty and source 1 runs out first.
  Load(1, {Make('a', 2, 0), Make('b', 1, 9)});
  Load(3, {Make('a', 1, 7), Make('b', 1, 3), Make('c', 1, 0), Make('d', 2, 5)});
  Load(4, {Make('a', 1, 8), Make('c', 1, 1)});
  KeyBufferPool& pool = Job().pool;
  pool.currentBuffer = 4;
  pool.runCount = 4;
  dir_.Write("$SortKey.5", "old bytes that must go");

  MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);

  EXPECT_EQ(pool.runCount, 5);
  EXPECT_EQ(dir_.Read("$SortKey.5"),
            Join({Make('a', 1, 7), Make('a', 1, 8), Make('a', 2, 0), Make('b', 1, 3),
                  Make('b', 1, 9), Make('c', 1, 0), Make('c', 1, 1), Make('d', 2, 5)}));
}

// Heads that tie in their first eight bytes are ordered by the rest of their bytes; heads whose
// first eight bytes are all 0xFF still come before every exhausted source.
TEST_F(MergeTest, HeadsTiedInTheirFirstEightBytesAndAllOnesHeadsMergeByTheirRest) {
  constexpr uint32_t Long = 12;  // five key bytes
  auto make = [](uint8_t keyByte, uint8_t file, uint32_t locator) {
    KeyRecord r(Long, static_cast<char>(keyByte));
    uint8_t* trailer = reinterpret_cast<uint8_t*>(r.data()) + Long - KeyTrailerLength;
    trailer[TrailerFileIndexOffset] = file;
    PutLocator(trailer + TrailerLocatorOffset, locator);
    PutLength16(trailer + TrailerRecordLengthOffset, 3);
    return r;
  };
  const KeyRecord a3 = make('a', 1, 3), a5 = make('a', 1, 5);
  const KeyRecord ones1 = make(0xFF, 0xFF, 0xFFFF0001), ones2 = make(0xFF, 0xFF, 0xFFFF0002);
  Job().sort.keyRecordLength = Long;
  Load(2, {a3, ones2});
  Load(3, {a5, ones1});
  Job().pool.currentBuffer = 4;  // sources 1 and 4 are empty

  MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);

  EXPECT_EQ(dir_.Read("$SortKey.1"), Join({a3, a5, ones1, ones2}));
}

// Log-like heads: every key starts with the same twelve bytes and many are equal, so the
// first words tie at nearly every step and the merge goes on with its tree of matches. Seven
// sources of different lengths (one runs dry early, one holds all-0xFF keys at its end) must
// still leave in byte order, as the linear scan chooses.
TEST_F(MergeTest, LogLikeHeadsThatTieAtEveryStepMergeInByteOrder) {
  constexpr uint32_t Long = 24;  // 17 key bytes
  Job().sort.keyRecordLength = Long;
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  std::vector<KeyRecord> all;
  const uint32_t lengths[] = {700, 90, 650, 800, 700, 1, 720};
  for (uint32_t k = 1; k <= 7; ++k) {
    std::vector<KeyRecord> source;
    for (uint32_t i = 0; i < lengths[k - 1]; ++i) {
      KeyRecord r(Long - KeyTrailerLength, '\0');
      r.replace(0, 12, "ACCOUNTS;202");
      r[12] = static_cast<char>('0' + next() % 3);
      r[13] = static_cast<char>('a' + next() % 4);
      r[14] = static_cast<char>('a' + next() % 2);
      if (k == 4 && i + 5 >= lengths[k - 1]) r.assign(Long - KeyTrailerLength, '\xFF');
      uint8_t trailer[KeyTrailerLength] = {};
      trailer[TrailerFileIndexOffset] = 1;
      PutLocator(trailer + TrailerLocatorOffset, next() % 4);
      r.append(reinterpret_cast<const char*>(trailer), KeyTrailerLength);
      source.push_back(r);
    }
    std::sort(source.begin(), source.end(), test::UnsignedLess);
    Load(k, source);
    all.insert(all.end(), source.begin(), source.end());
  }
  std::stable_sort(all.begin(), all.end(), test::UnsignedLess);
  Job().pool.currentBuffer = 7;

  MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);

  EXPECT_EQ(dir_.Read("$SortKey.1"), Join(all));
}

// Key records of the trailer alone (a key on a dBASE field of width 0): the head's word was
// loaded eight bytes wide, one past the last record of a buffer, and a tie compared a length
// of -1.
TEST_F(MergeTest, KeyRecordsOfSevenBytesMergeWithoutReadingPastTheirBuffers) {
  constexpr uint32_t Short = KeyTrailerLength;
  auto make = [](uint8_t file, uint32_t locator) {
    KeyRecord r(Short, '\0');
    uint8_t* trailer = reinterpret_cast<uint8_t*>(r.data());
    trailer[TrailerFileIndexOffset] = file;
    PutLocator(trailer + TrailerLocatorOffset, locator);
    return r;
  };
  KeyBufferPool& pool = Job().pool;
  Job().sort.keyRecordLength = Short;
  const std::vector<KeyRecord> one = {make(1, 1), make(1, 3), make(2, 1)};
  const std::vector<KeyRecord> two = {make(1, 2), make(2, 2)};
  for (uint32_t k : {1u, 2u}) {
    const std::vector<KeyRecord>& records = k == 1 ? one : two;
    pool.buffers[k].reset(new uint8_t[Short * records.size()]);  // exactly its records
    Load(k, records);
  }
  pool.currentBuffer = 2;
  MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);
  EXPECT_EQ(dir_.Read("$SortKey.1"),
            Join({make(1, 1), make(1, 2), make(1, 3), make(2, 1), make(2, 2)}));
}

TEST_F(MergeTest, AllSourcesEmptyStillCreateAnEmptyRunFile) {
  KeyBufferPool& pool = Job().pool;
  pool.currentBuffer = 3;
  MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);
  EXPECT_EQ(pool.runCount, 1);
  ASSERT_TRUE(dir_.Exists("$SortKey.1"));
  EXPECT_EQ(dir_.Read("$SortKey.1"), "");
}

// Chunks of two key records: run file 1 ends inside a chunk, run file 2 is an exact multiple
// of the chunk (its last refill reads nothing) and run file 3 is empty.
TEST_F(MergeTest, RunFileSourcesRefillChunkByChunk) {
  KeyBufferPool& pool = Job().pool;
  pool.recordsPerBuffer = 2;
  const std::vector<KeyRecord> run1 = {Make('a', 1, 0), Make('c', 1, 1), Make('e', 1, 2),
                                       Make('g', 1, 3), Make('z', 1, 4)};
  const std::vector<KeyRecord> run2 = {Make('b', 1, 5), Make('c', 1, 6), Make('f', 1, 7),
                                       Make('h', 1, 8)};
  WriteRunFile(1, Join(run1));
  WriteRunFile(2, Join(run2));
  WriteRunFile(3, "");
  pool.runCount = 3;
  pool.currentBuffer = 3;
  for (uint32_t k = 1; k <= 3; ++k) {
    OpenRunFile(pool.runHandles[k], k);
    RefillFromRunFile(k);
  }
  EXPECT_EQ(pool.bufferFill[1], 2u);
  EXPECT_EQ(pool.bufferFill[3], 0u);

  MergeKeyRecords(MergeInto::RunFile, MergeFrom::RunFiles);

  std::vector<KeyRecord> expected = run1;
  expected.insert(expected.end(), run2.begin(), run2.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pool.runCount, 4);
  EXPECT_EQ(dir_.Read("$SortKey.4"), Join(expected));
}

// Run numbers used to stop at 65,535 with error 11; they go on, and so do their stamps.
TEST_F(MergeTest, RunNumbersGoOnPast65535) {
  KeyBufferPool& pool = Job().pool;
  Load(1, {Make('b', 1, 4), Make('c', 1, 5)});
  pool.currentBuffer = 1;
  pool.runCount = 65535;
  MergeKeyRecords(MergeInto::RunFile, MergeFrom::KeyBuffers);
  EXPECT_EQ(pool.runCount, 65536u);
  ASSERT_TRUE(dir_.Exists("$SortKey.65536"));
  EXPECT_EQ(StampOf(65536).size, 2 * Length);
  OpenRunFile(pool.runHandles[1], 65536);
  RefillFromRunFile(1);
  EXPECT_EQ(pool.bufferFill[1], 2u);
  pool.runHandles[1].Close();
  EraseRunFile(65536);
  EXPECT_FALSE(dir_.Exists("$SortKey.65536"));
}

// The stamps of run numbers past those the pool holds go to the stamp file: each run file is
// still opened only as the very file written, of its size, and erased as that file only.
TEST_F(MergeTest, StampsPastThePoolsTableKeepEveryRunFileApart) {
  KeyBufferPool& pool = Job().pool;
  pool.writingRun = 0;
  constexpr uint32_t Runs = RunStampsInMemory + 40;
  for (uint32_t n = 1; n <= Runs; ++n) {
    pool.runCount = n;
    WriteRunFile(n, std::string(Length * (n % 5 + 1), static_cast<char>('a' + n % 26)));
  }
  for (uint32_t n : {1u, RunStampsInMemory, RunStampsInMemory + 1, RunStampsInMemory + 17, Runs}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(StampOf(n).size, Length * (n % 5 + 1));
    ASSERT_NO_FATAL_FAILURE(OpenRunFile(pool.runHandles[1], n));
    RefillFromRunFile(1);
    EXPECT_EQ(pool.bufferFill[1], n % 5 + 1);
    EXPECT_EQ(pool.buffers[1][0], 'a' + n % 26);
    pool.runHandles[1].Close();
  }
  // Run file 1030 replaced by another file of the same size: not opened, not erased.
  const std::string name = "$SortKey." + std::to_string(RunStampsInMemory + 6);
  const std::string bytes = dir_.Read(name);
  dir_.Write("other", bytes);
  ASSERT_EQ(rename((dir_.path() + "/other").c_str(), (dir_.path() + "/" + name).c_str()), 0);
  EXPECT_EXIT(OpenRunFile(pool.runHandles[1], RunStampsInMemory + 6), ::testing::ExitedWithCode(5),
              "");
  EXPECT_EXIT(EraseRunFile(RunStampsInMemory + 6), ::testing::ExitedWithCode(5), "");
  for (uint32_t n = 1; n <= Runs; ++n) {
    if (n != RunStampsInMemory + 6) EraseRunFile(n);
  }
  EXPECT_FALSE(dir_.Exists("$SortKey.1"));
  EXPECT_FALSE(dir_.Exists("$SortKey." + std::to_string(Runs)));
  EXPECT_TRUE(dir_.Exists(name));
}

}  // namespace
}  // namespace quilvex
