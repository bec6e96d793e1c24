// The merge schedule of pass 2: groups of at most bufferCount run files, oldest first, each
// intermediate result joining the end of the queue.
#include "sort/merge_schedule.h"

#include <algorithm>

namespace quilvex {

MergeGroup NextMergeGroup(MergeQueue& queue) {
  MergeGroup group;
  if (queue.bufferCount < 2 || queue.runCount <= queue.firstRun) return group;
  group.first = queue.firstRun;
  group.count = std::min(queue.runCount - queue.firstRun + 1, queue.bufferCount);
  queue.firstRun += group.count;
  group.final = queue.firstRun > queue.runCount;
  if (!group.final) ++queue.runCount;  // the intermediate result joins the queue
  return group;
}

}  // namespace quilvex
