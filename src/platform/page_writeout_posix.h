// The kernel's calls on the cached pages of a range of a descriptor: starting their write-out
// and giving back those written out. They change only what reaches the disk, and when, never a
// byte of the file; the writeback budget (writeback_budget_posix.h) and the run files' freeing
// behind their reads (run_file_posix.cc) make them.
#pragma once

#include <cstdint>

namespace quilvex::platform {

// Starts writing out `count` bytes at `from` of descriptor `fd`, without waiting for the disk
// (but for a slot in the device's queue). The outcome is the kernel's: a failure there surfaces
// as it always would.
void BeginWriteOut(int fd, uint64_t from, uint64_t count);

// Gives the kernel back the pages of `count` bytes at `from` of descriptor `fd` that it holds
// written out: a page still to be written, or being written, stays. The file's bytes never change.
void DropWrittenOut(int fd, uint64_t from, uint64_t count);

// Gives the kernel back the pages of `count` bytes at `from` of descriptor `fd` when it holds
// every one of them written out; where a page is still to be written out, or the kernel cannot
// tell (no cachestat), nothing, since the freeing would write the pages out first.
void FreePagesWrittenOut(int fd, uint64_t from, uint64_t count);
}  // namespace quilvex::platform
