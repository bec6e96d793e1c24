// Input orders that drive the key buffer quicksort to its limits.
#include "support/quicksort_orders.h"

#include <utility>

namespace quilvex::test {

std::vector<uint32_t> PivotIsAlwaysTheLargest(uint32_t count) {
  std::vector<uint32_t> item(count + 1), rank(count + 1);  // item at each place, 1-based
  for (uint32_t r = 1; r <= count; ++r) item[r] = r;
  for (uint32_t high = count; high >= 2; --high) {
    const uint32_t p = (1 + high) / 2 + 1;
    rank[item[p]] = high - 1;
    std::swap(item[p], item[high]);
  }
  rank[item[1]] = 0;
  return std::vector<uint32_t>(rank.begin() + 1, rank.end());
}

}  // namespace quilvex::test
