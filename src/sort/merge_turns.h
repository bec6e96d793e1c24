// The turns of the merges run on the worker pool: marks over the merges' numbers in the order of
// their turns (from 0), so that a merge may wait until every merge before its own is done. A
// merge's task marks its own number once its run file is complete, the program's thread every
// number below the turn it has reached. The marks are shared by the tasks and the program's
// thread, under the pool's TaskLock; a wait sleeps until a change, and the way out ends it.
#pragma once

#include <cstdint>

namespace quilvex {

// Before the pool's first task: no merge is marked.
void ResetMergeTurns();

// Marks merge `number` done.
void MarkMergeDone(uint64_t number);
// Marks every merge below `number` done.
void MarkMergesDoneBelow(uint64_t number);
// In a task: waits until every merge below `number` is marked (the way out leaves the task here).
void WaitForMergesDoneBelow(uint64_t number);
// The first number not yet marked.
[[nodiscard]] uint64_t MergesDoneBelow();

}  // namespace quilvex
