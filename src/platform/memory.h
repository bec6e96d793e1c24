// Memory: the trying measurement of the largest block the heap can still hand out.
#pragma once

#include <cstdint>

namespace quilvex::platform {

// Tries to allocate `wanted` bytes; on failure searches downward for the largest size that can
// be allocated. Every trial block is freed again. Returns at most `wanted`.
uint32_t LargestAllocatableBlock(uint32_t wanted);

}  // namespace quilvex::platform
