// The sort's worker pool: its tasks (the merges of the merge slots, the handed sorts) dispatched
// by their numbers, and the pool started and ended for the run.
#pragma once

#include <cstdint>

namespace quilvex {

// Starts `count` workers (the sort driver, between its two measurements of the largest block,
// once the merge slots' and the sorts' memory is taken); false, with none, when one cannot start.
[[nodiscard]] bool StartSortWorkers(uint32_t count);

// Ends the workers: the sort runs on one thread from here on.
void EndSortWorkers();

}  // namespace quilvex
