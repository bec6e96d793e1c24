// The guard over the read-only mappings of inputs: when an input is cut shorter while it is
// mapped, reading one of the pages it no longer holds raises SIGBUS. The guard turns such a
// fault into the failure report (100), so the run never dies of the signal; a fault anywhere
// else keeps the signal's usual effect.
//
// The rule that makes this safe, kept by every place that touches a mapping (they refer here):
// the handler calls ReportFailure, which runs the exit chain, writes the console and allocates,
// none of it safe in a signal handler in general. It is safe here only because a guarded page
// is ever read by a plain load or copy in user space (std::memcpy in the file layer, a load of
// a byte from InputFile::MappedBytes, the record reader's std::memchr over them, which only
// loads and keeps no state, or the key builder's std::memcpy of a record's segments where the
// reader handed the record over in the mapping), on the main thread, while the program holds
// no lock and is inside no library call that could be left half done: the fault is synchronous
// and the report runs as a failed read at that point would. So:
// - no system call is handed a mapped pointer while the guard is armed (the kernel would fail
//   the call with EFAULT or EIO, a failed write instead of the report): InputFile::MappedBytes
//   gives out only pieces smaller than half a file buffer, which File::Write always copies into
//   its write buffer; larger ones are read with pread as usual;
// - no library routine that takes a lock or allocates (stdio, std::string) reads mapped bytes;
// - prefetch hints (InputFile::WillRead, the read-ahead of the reading in order) never fault;
// - the mapping is populated (madvise) before it is guarded: a lost page there fails that call
//   quietly and is found by the reads.
#pragma once

#include <cstdint>

namespace quilvex::platform {

// Registers a mapping of `length` bytes at `start` (installs the handler on first use).
// False when no more mappings can be guarded: the caller then does without the mapping.
[[nodiscard]] bool GuardMappedInput(const void* start, uint64_t length);

// Forgets the mapping at `start` (before it is unmapped).
void ReleaseMappedInput(const void* start);

}  // namespace quilvex::platform
