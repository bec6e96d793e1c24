// The room left on a file system, for deciding whether work that only saves time may take some
// of it (the merges of pass 2 run ahead).
#pragma once

#include <cstdint>

namespace quilvex::platform {

// The bytes an unprivileged writer may still put on the file system of the current directory;
// 0 when that cannot be told.
[[nodiscard]] uint64_t FreeRoomHere();

}  // namespace quilvex::platform
