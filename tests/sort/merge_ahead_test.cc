// The rules of the merges run ahead: which run a merge writes, when a merge's inputs are all
// complete, and when the disk has room for one more; checked against the schedule itself.
#include "sort/merge_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/machine_load.h"
#include "sort/merge_schedule.h"

namespace quilvex {
namespace {

// The whole schedule over `runCount` run files with `bufferCount` buffers: the merges one after
// the other as NextMergeGroup gives them to pass 2.
std::vector<MergeGroup> ScheduleOf(uint32_t runCount, uint32_t bufferCount) {
  std::vector<MergeGroup> schedule;
  MergeQueue queue{1, runCount, bufferCount};
  for (MergeGroup group; (group = NextMergeGroup(queue)).count > 0;) schedule.push_back(group);
  return schedule;
}

// Over whole schedules: each intermediate merge writes the next run number in order, and its
// inputs are complete exactly when every merge that wrote one of them is done: never before,
// always once those are committed or finished ahead.
TEST(MergeAheadRules, InputsCompleteExactlyWhenTheirWritersAreDone) {
  for (uint32_t runs : {9u, 20u, 64u, 65u, 300u, 2200u}) {
    for (uint32_t buffers : {2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(runs) + " runs, " + std::to_string(buffers) + " buffers");
      const std::vector<MergeGroup> schedule = ScheduleOf(runs, buffers);
      ASSERT_FALSE(schedule.empty());
      ASSERT_TRUE(schedule.back().final);
      uint32_t lastRun = runs;
      for (uint32_t merge = 0; merge + 1 < schedule.size(); ++merge) {
        const MergeGroup& group = schedule[merge];
        // The merges that wrote its inputs, all earlier than itself.
        std::vector<uint32_t> writers;
        for (uint32_t run = group.first; run < group.first + group.count; ++run) {
          ASSERT_LE(run, lastRun);
          if (run > runs) writers.push_back(run - runs - 1);
        }
        for (uint32_t writer : writers) ASSERT_LT(writer, merge);
        EXPECT_EQ(RunWrittenBy(merge, runs), ++lastRun);
        // Nothing committed: complete only when every writer finished ahead.
        EXPECT_TRUE(InputsComplete(group, runs, 0, writers));
        if (!writers.empty()) {
          EXPECT_FALSE(InputsComplete(group, runs, 0, {}));
          std::vector<uint32_t> allButLast(writers.begin(), writers.end() - 1);
          EXPECT_FALSE(InputsComplete(group, runs, 0, allButLast));
          // The writers committed (they come first in the schedule), or some committed and
          // the rest finished.
          EXPECT_TRUE(InputsComplete(group, runs, writers.back() + 1, {}));
          EXPECT_FALSE(InputsComplete(group, runs, writers.back(), {}));
          EXPECT_TRUE(
              InputsComplete(group, runs, writers.back(), std::vector<uint32_t>{writers.back()}));
        } else {
          EXPECT_TRUE(InputsComplete(group, runs, 0, {}));  // runs of pass 1 only
        }
        // A merge finished ahead that wrote none of its inputs counts for nothing.
        if (!writers.empty()) {
          EXPECT_FALSE(InputsComplete(group, runs, 0, std::vector<uint32_t>{merge}));
        }
      }
    }
  }
}

TEST(MergeAheadRules, RoomLeavesTheMarginBesidesWhatIsInFlight) {
  constexpr uint64_t MiB = 1ull << 20;
  const uint64_t margin = MergeAheadMargin;
  struct Case {
    uint64_t freeBytes, inFlight, bytes;
    bool room;
  };
  const Case cases[] = {
      {0, 0, 0, false},
      {margin, 0, 0, false},
      {margin + 1, 0, 0, true},
      {margin + 4 * MiB, 0, 4 * MiB, false},  // exactly full is no room
      {margin + 4 * MiB + 1, 0, 4 * MiB, true},
      {margin + 8 * MiB + 1, 4 * MiB, 4 * MiB, true},
      {margin + 8 * MiB, 4 * MiB, 4 * MiB, false},
      {margin + 1, 4 * MiB, 0, false},  // what is in flight already takes the room
      {~uint64_t{0}, ~uint64_t{0} - margin - 1, 1, false},  // no overflow on huge values
      {16 * MiB, 0, 1 * MiB, false},                        // a small file system: nothing ahead
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoomToMergeAhead(c.freeBytes, c.inFlight, c.bytes), c.room)
        << c.freeBytes << " free, " << c.inFlight << " in flight, " << c.bytes;
  }
}

TEST(MergeAhead, WorkersAreNoMoreThanTheIdleCoresAndTheDescriptorsAllow) {
  struct Case {
    uint32_t usable;
    uint32_t idle;
    uint64_t room;
    uint32_t helpers;
  };
  const Case cases[] = {
      {7, platform::UnknownIdleCores, 100, 7},  // the load unknown: as the cores allow
      {7, 14, 100, 7},                          // a quiet machine
      {7, 3, 100, 3},                           // other work takes most cores
      {7, 0, 100, 0},                           // a busy machine: the one-thread run
      {7, 14, 2, 2},                            // few descriptors left
      {0, 14, 100, 0},                          // one core
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkersWorthStarting(c.usable, c.idle, c.room), c.helpers)
        << c.usable << " " << c.idle << " " << c.room;
  }
}

}  // namespace
}  // namespace quilvex
