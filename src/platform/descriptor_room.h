// The room left for open descriptors, for deciding how much work that only saves time may
// hold open beside the program's own files (the merges of pass 2 run ahead).
#pragma once

#include <cstdint>

namespace quilvex::platform {

// How many more descriptors this process may open now: its soft limit less those open.
[[nodiscard]] uint64_t FreeDescriptors();

}  // namespace quilvex::platform
