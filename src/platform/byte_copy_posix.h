// The copy of a whole file's bytes between two POSIX descriptors, through a buffer the caller
// gives: the destination's copy across file systems and the memo file's copy share it.
#pragma once

#include <sys/types.h>

#include <span>

#include "platform/failure_report.h"

namespace quilvex::platform {

// How a copy ended: 0 or the errno of the failed transfer, and which side failed.
struct CopyOutcome {
  int error = 0;
  IoDirection direction = IoDirection::Write;
};

// Copies the bytes of `in` from `offset` to its end onto `out` (written in sequence) through
// `buffer`. A write that takes nothing is ENOSPC.
[[nodiscard]] CopyOutcome CopyRemainingBytes(int in, int out, off_t offset, std::span<char> buffer);

}  // namespace quilvex::platform
