// The lane between the file layer and the write-behind thread (write_behind.h): full buffers
// handed over in order, the buffers given back, and the failure kept.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>

#include "platform/placement_posix.h"

namespace quilvex::platform {

// Whether the thread runs, so that a file may hand it its buffers.
[[nodiscard]] bool WriteBehindRunning();

// What a hand-over gives back: an empty buffer of the same size for the writes after it, and
// whether the wait for it was long (the thread does not keep up, as when other work takes the
// cores: the writes are better made on the program's own thread from then on).
struct HandedWrite {
  std::unique_ptr<char[]> emptyBuffer;
  bool slow = false;
};

// Hands a full buffer over: `length` bytes to be written at `at` of descriptor `fd` (in sequence
// when it is not placed at a position), for the write at `where`; waits for an empty buffer
// when every buffer is on its way.
[[nodiscard]] HandedWrite HandWriteOver(std::unique_ptr<char[]> bytes, uint32_t length, uint64_t at,
                                        int fd, Placement placement,
                                        const std::source_location& where);

// The ranges of the files read for good, freed from the cache by the thread
// (RunFile::FreeCacheBehindReads), go over in steps of this many bytes.
inline constexpr uint64_t CacheFreeingStep = uint64_t{256} << 10;

// Hands over `length` bytes at `offset` of descriptor `fd`, read for good: before its next write
// the thread frees the range's pages that the kernel holds written out (never one still to be
// written out, which the freeing would write first). False, with nothing handed, unless a file
// has handed the thread a write since the last settling, or when it holds as many ranges as it
// takes. The descriptor stays open until the writes are settled (SettleWritesBehind), which
// frees the ranges the thread has not freed yet.
[[nodiscard]] bool HandCacheFreeingOver(int fd, uint64_t offset, uint64_t length);

struct WriteBehindFailure {
  int failureNumber = 0;  // 0: none
  std::source_location where;
};

// True once a write of the thread has failed (the failure is kept until SettleWritesBehind).
[[nodiscard]] bool WriteBehindFailed();

// Waits until every buffer handed over is written (after a failure the rest are dropped, as a
// write on the program's own thread would have ended the run there), and frees the ranges
// handed over that the thread has not freed yet; returns the failure, if any, and forgets it.
[[nodiscard]] WriteBehindFailure SettleWritesBehind();

// The way out (also in a signal handler): waits, without a lock, until no write runs, and lets
// none begin afterwards.
void StopWriteBehind();

}  // namespace quilvex::platform
