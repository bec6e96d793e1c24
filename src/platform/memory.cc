// The largest block the heap can still hand out, found by trying: the wanted size first, then a
// downward binary search. Every trial block is freed at once.
#include "platform/memory.h"

#include <cstdlib>

namespace quilvex::platform {

namespace {

constexpr uint32_t Granularity = 256;

// The result goes through a volatile pointer so the trial is really made.
bool CanAllocate(uint32_t size) {
  void* volatile block = std::malloc(size);
  if (block == nullptr) return false;
  std::free(block);
  return true;
}

}  // namespace

uint32_t LargestAllocatableBlock(uint32_t wanted) {
  if (wanted == 0 || CanAllocate(wanted)) return wanted;
  // Invariant: `low` units can be allocated (0 trivially), `high` units cannot.
  uint32_t low = 0;
  uint32_t high = (wanted + Granularity - 1) / Granularity;
  while (high - low > 1) {
    uint32_t middle = low + (high - low) / 2;
    if (CanAllocate(middle * Granularity)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low * Granularity;
}

}  // namespace quilvex::platform
