// The merges' turns: every number below doneBelow is marked, and the ones above it in done; all
// of it read and written under the pool's TaskLock.
#include "sort/merge_turns.h"

#include "platform/worker_pool.h"
#include "sort/records.h"

namespace quilvex {

namespace {

struct Turns {
  uint64_t doneBelow = 0;
  // At most one mark per merge slot lies above doneBelow (the program's thread marks below it).
  uint64_t done[MaxMergeSlots + 1] = {};
  uint32_t doneCount = 0;
};

Turns turns;

// Under the lock: takes the marks that now follow doneBelow into it, and tells the waiters.
void AdvanceDoneBelow(platform::TaskLock& lock) {
  for (uint32_t i = 0; i < turns.doneCount;) {
    if (turns.done[i] > turns.doneBelow) {
      ++i;
      continue;
    }
    if (turns.done[i] == turns.doneBelow) ++turns.doneBelow;
    turns.done[i] = turns.done[--turns.doneCount];
    i = 0;
  }
  lock.NotifyChange();
}

}  // namespace

void ResetMergeTurns() {
  platform::TaskLock lock;
  turns = Turns{};
}

void MarkMergeDone(uint64_t number) {
  platform::TaskLock lock;
  if (number < turns.doneBelow) return;
  for (uint32_t i = 0; i < turns.doneCount; ++i) {
    if (turns.done[i] == number) return;
  }
  // Past the room the number waits for MarkMergesDoneBelow.
  if (turns.doneCount == sizeof turns.done / sizeof turns.done[0]) return;
  turns.done[turns.doneCount++] = number;
  AdvanceDoneBelow(lock);
}

void MarkMergesDoneBelow(uint64_t number) {
  platform::TaskLock lock;
  if (number <= turns.doneBelow) return;
  turns.doneBelow = number;
  AdvanceDoneBelow(lock);
}

void WaitForMergesDoneBelow(uint64_t number) {
  // The changes are read before the marks, so that a mark made in between ends the sleep at once.
  for (;;) {
    const uint32_t seen = platform::TaskChanges();
    {
      platform::TaskLock lock;
      if (turns.doneBelow >= number) return;
    }
    platform::WaitForTaskChange(seen);
  }
}

uint64_t MergesDoneBelow() {
  platform::TaskLock lock;
  return turns.doneBelow;
}

}  // namespace quilvex
