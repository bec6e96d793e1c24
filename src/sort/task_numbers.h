// The numbers of the sort's tasks on the worker pool, by what they work on: a merge slot
// (KeyBufferPool::ahead), or a slot of the handed sorts' ring (HandedSort::ring).
#pragma once

#include <cstdint>

#include "platform/worker_pool.h"
#include "sort/records.h"

namespace quilvex {

static_assert(MaxMergeSlots == platform::MaxWorkers);
static_assert(MaxMergeSlots + MaxKeyBuffers <= platform::MaxPoolTasks);

[[nodiscard]] constexpr uint32_t MergeTaskNumber(uint32_t slot) { return slot; }
[[nodiscard]] constexpr uint32_t SortTaskNumber(uint32_t ringSlot) {
  return MaxMergeSlots + ringSlot;
}
[[nodiscard]] constexpr bool IsMergeTask(uint32_t task) { return task < MaxMergeSlots; }

}  // namespace quilvex
