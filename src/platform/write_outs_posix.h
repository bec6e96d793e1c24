// The output's write-outs past the writeback budget on a thread of their own, beside the
// write-behind thread (write_behind.h), which starts, ends and stops it with its own.
#pragma once

#include <cstdint>

namespace quilvex::platform {

// Hands over a write-out of the output past the writeback budget (writeback_budget_posix.cc) to
// the write-outs' thread: starting a write-out waits whenever the device has as many writes in
// flight as the kernel lets one submitter have (0.3 s at a time was seen), and the writes must
// not wait with it. Hands over the giving back of `dropCount` bytes at `dropFrom`
// (DropWrittenOut) and the write-out of `outCount` bytes at `outFrom` of descriptor `fd`; false,
// with nothing handed, when the thread does not run or holds as many as it takes. The
// descriptor stays open until the writes to it stop counting (ForgetHandedWriteOuts).
[[nodiscard]] bool HandWriteOutOver(int fd, uint64_t dropFrom, uint64_t dropCount, uint64_t outFrom,
                                    uint64_t outCount);

// Forgets the write-outs handed over and not yet begun, and waits for one that runs: afterwards
// the thread makes no call on any descriptor handed before.
void ForgetHandedWriteOuts();

// Starts the thread; false when it cannot be had (the write-outs are then started where the
// writes are made). Ends it, once a write-out that runs is done (safe without it).
[[nodiscard]] bool StartWriteOuts();
void EndWriteOuts();

// The way out (also in a signal handler): waits, without a lock, until no write-out runs, and
// lets none begin afterwards.
void StopWriteOuts();

}  // namespace quilvex::platform
