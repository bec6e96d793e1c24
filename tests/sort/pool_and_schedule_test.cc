// The pure rules of the sort: how many key buffers a free block gives, the output batch
// capacity, run file names and the pass-2 merge schedule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sort/merge_schedule.h"
#include "sort/record_output.h"
#include "sort/run_files.h"
#include "sort/sort_driver.h"

namespace quilvex {
namespace {

TEST(PoolSizing, BufferCountForLargestBlock) {
  struct Case {
    uint32_t block;
    uint8_t buffers;
  };
  const Case cases[] = {
      {0, 0},
      {32767, 0},  // below the bytes kept back
      {32768, 0},
      {32768 + 2 * 65536 - 1, 1},  // one byte short of two buffers: error 10 follows
      {32768 + 2 * 65536, 2},
      {32768 + 3 * 65536 - 1, 2},
      {32768 + 7 * 65536, 7},
      {32768 + 8 * 65536 - 1, 7},
      {32768 + 8 * 65536, 8},
      {32768 + 9 * 65536, 8},  // capped at eight
      {UINT32_MAX, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BufferCountForBlock(c.block), c.buffers) << "block " << c.block;
  }
}

TEST(OutputBatch, CapacityIsBoundByTheLargerOfRecordAndKeyRecord) {
  struct Case {
    uint16_t fixedLength, keyRecordLength, capacity;
  };
  const Case cases[] = {
      {0, 107, 1},                      // terminated records never batch
      {0, 8, 1},      {100, 100, 655},  // 1,000 records of 100 bytes: batches of 655 and 345
      {100, 17, 655}, {10, 15, 4369},   // the key record bound, not 65535 div 10
      {1, 8, 8191},   {65535, 8, 1},   {8, 1032, 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchCapacityFor(c.fixedLength, c.keyRecordLength), c.capacity)
        << c.fixedLength << "/" << c.keyRecordLength;
  }
}

TEST(RunFiles, NameIsPrefixAndDecimalNumber) {
  EXPECT_EQ(RunFileName(1), "$SortKey.1");
  EXPECT_EQ(RunFileName(12), "$SortKey.12");
  EXPECT_EQ(RunFileName(1000), "$SortKey.1000");
  EXPECT_EQ(RunFileName(65535), "$SortKey.65535");
  EXPECT_EQ(RunFileName(65536), "$SortKey.65536");  // run numbers go on
}

using Schedule = std::vector<MergeGroup>;

// The whole schedule over `runCount` run files with `bufferCount` buffers: the merges one after
// the other as NextMergeGroup gives them to pass 2.
std::vector<MergeGroup> ScheduleOf(uint32_t runCount, uint32_t bufferCount) {
  std::vector<MergeGroup> schedule;
  MergeQueue queue{1, runCount, bufferCount};
  for (MergeGroup group; (group = NextMergeGroup(queue)).count > 0;) schedule.push_back(group);
  return schedule;
}

TEST(NextMergeGroup, WorkedExamples) {
  // 20 run files, 8 buffers: 1..8 -> 21, 9..16 -> 22, then 17..22 finally.
  EXPECT_EQ(ScheduleOf(20, 8), (Schedule{{1, 8, false}, {9, 8, false}, {17, 6, true}}));
  // 9 and 8: 1..8 -> 10, then a two-way final merge of 9 and 10.
  EXPECT_EQ(ScheduleOf(9, 8), (Schedule{{1, 8, false}, {9, 2, true}}));
  // 3 and 2: 1, 2 -> 4, then 3 and 4.
  EXPECT_EQ(ScheduleOf(3, 2), (Schedule{{1, 2, false}, {3, 2, true}}));
  // Up to bufferCount run files go straight to the final merge.
  EXPECT_EQ(ScheduleOf(8, 8), (Schedule{{1, 8, true}}));
  EXPECT_EQ(ScheduleOf(2, 8), (Schedule{{1, 2, true}}));
  EXPECT_EQ(ScheduleOf(2, 2), (Schedule{{1, 2, true}}));
  // 17 run files, 8 buffers: two intermediate merges (1..8 -> 18, 9..16 -> 19, 17..19).
  EXPECT_EQ(ScheduleOf(17, 8), (Schedule{{1, 8, false}, {9, 8, false}, {17, 3, true}}));
}

// Every schedule takes the oldest run files first, merges between 2 and B of them each time,
// ends with exactly one final merge over every run file left, and has the smallest m with
// R + m - m * B <= B intermediate merges.
TEST(NextMergeGroup, AgreesWithTheCountRuleAndTakesOldestFirst) {
  for (uint32_t buffers = 2; buffers <= 8; ++buffers) {
    for (uint32_t runs = 2; runs <= 300; ++runs) {
      SCOPED_TRACE("R " + std::to_string(runs) + " B " + std::to_string(buffers));
      const Schedule schedule = ScheduleOf(runs, buffers);
      ASSERT_FALSE(schedule.empty());
      uint32_t m = 0;
      while (runs + m > buffers + m * buffers) ++m;
      EXPECT_EQ(schedule.size(), m + 1);

      uint32_t nextRun = 1;
      uint32_t runCount = runs;
      for (size_t i = 0; i < schedule.size(); ++i) {
        const MergeGroup& g = schedule[i];
        EXPECT_EQ(g.first, nextRun);
        EXPECT_GE(g.count, 2u);
        EXPECT_LE(g.count, buffers);
        EXPECT_EQ(g.final, i + 1 == schedule.size());
        nextRun += g.count;
        if (!g.final) ++runCount;
      }
      EXPECT_EQ(nextRun, runCount + 1);  // the final merge took every run file left
      EXPECT_EQ(runCount, runs + m);     // the run files deleted at the end
    }
  }
}

}  // namespace
}  // namespace quilvex
