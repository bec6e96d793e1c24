// Input orders that drive the key buffer quicksort to its limits, for the tests that need the
// range stack deep (error 10) or just short of it.
#pragma once

#include <cstdint>
#include <vector>

namespace quilvex::test {

// An order of the ranks 0..count-1 on which every partition of the range 1..high picks the
// largest rank as its pivot: the pivot ends at the top, the part above it is empty, counts as
// the larger part and is pushed, so one pending range is added per record. Element i is the
// rank of the record at place i + 1.
std::vector<uint32_t> PivotIsAlwaysTheLargest(uint32_t count);

}  // namespace quilvex::test
