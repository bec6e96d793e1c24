// Where a transfer of a POSIX descriptor takes its bytes from or puts them: at a position
// given with it (pread, pwrite: regular files, block devices) or in sequence, at the
// descriptor's own offset (pipes, terminals, character devices, a file opened to append).
#pragma once

namespace quilvex::platform {

enum class Placement { AtPosition, InSequence };

[[nodiscard]] constexpr Placement PlacementFor(bool positioned) {
  return positioned ? Placement::AtPosition : Placement::InSequence;
}

}  // namespace quilvex::platform
