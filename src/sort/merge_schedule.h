// The merge schedule of pass 2: which run files each merge takes, oldest first.
#pragma once

#include <cstdint>

namespace quilvex {

// One merge of the schedule: run files first..first + count - 1; the last one is final.
struct MergeGroup {
  uint32_t first = 0;
  uint32_t count = 0;
  bool final = false;
  bool operator==(const MergeGroup&) const = default;
};

// The queue of run files pass 2 merges: the oldest not yet merged and the last run number,
// two numbers whatever the count of run files (so the schedule takes no memory of its own).
struct MergeQueue {
  uint32_t firstRun = 1;
  uint32_t runCount = 0;
  uint32_t bufferCount = 0;
};

// The next merge of the queue (count 0 when none is left): a group of the oldest run files not
// yet merged, whose intermediate result joins the end of the queue as the next run number,
// until one group holds every remaining run file.
[[nodiscard]] MergeGroup NextMergeGroup(MergeQueue& queue);

}  // namespace quilvex
