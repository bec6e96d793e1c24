// The sort's tasks on the worker pool, by their numbers.
#include "sort/sort_workers.h"

#include "platform/worker_pool.h"
#include "sort/handed_sort.h"
#include "sort/merge_ahead.h"
#include "sort/merge_turns.h"
#include "sort/task_numbers.h"

namespace quilvex {

namespace {

bool RunSortTask(uint32_t task, uint32_t worker) {
  if (IsMergeTask(task)) return RunMergeTask(task);
  // Sort numbers start after the merge slots, so subtracting SortTaskNumber(0), which is
  // MaxMergeSlots, gives the ring slot: task MaxMergeSlots + 2 is slot 2.
  SortHandedBuffer(task - SortTaskNumber(0), worker);
  return true;
}

// An abandoned handed sort gets no action here.
void AbandonSortTask(uint32_t task) {
  if (IsMergeTask(task)) AbandonMergeTask(task);
}

}  // namespace

bool StartSortWorkers(uint32_t count) {
  // Comes before the pool starts, while none of its workers can be running a merge.
  ResetMergeTurns();
  return platform::StartWorkerPool(count, RunSortTask, AbandonSortTask);
}

void EndSortWorkers() { platform::EndWorkerPool(); }

}  // namespace quilvex
