// The guard over the read-only mappings of inputs: when an input is cut shorter while it is
// mapped, reading one of the pages it no longer holds raises SIGBUS. The guard turns such a
// fault into the failure report (100), so the run never dies of the signal; a fault anywhere
// else keeps the signal's usual effect.
#pragma once

#include <cstdint>

namespace quilvex::platform {

// Registers a mapping of `length` bytes at `start` (installs the handler on first use).
// False when no more mappings can be guarded: the caller then does without the mapping.
[[nodiscard]] bool GuardMappedInput(const void* start, uint64_t length);

// Forgets the mapping at `start` (before it is unmapped).
void ReleaseMappedInput(const void* start);

}  // namespace quilvex::platform
