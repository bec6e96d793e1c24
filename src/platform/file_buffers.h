// The reserve of data-file buffers: the buffers a sort's files will take at their first
// transfer are allocated ahead, before the key buffer pool is sized from what memory is left,
// and the file layer takes them from here. So a run that got its key buffers never fails for
// want of memory later on.
#pragma once

#include <cstdint>
#include <memory>

namespace quilvex::platform {

// The size of each data file's read buffer and of its write buffer. The file layer takes one
// of each per open file at its first transfer; whoever budgets memory counts with this.
inline constexpr uint32_t FileBufferSize = 64 * 1024;

// Makes sure the reserve holds at least `count` buffers of FileBufferSize bytes; a buffer that
// cannot be allocated ends the run with the failure report carrying 203.
void ReserveFileBuffers(uint32_t count);

// Hands one reserved buffer over, or an empty pointer when the reserve is used up.
std::unique_ptr<char[]> TakeReservedFileBuffer();

}  // namespace quilvex::platform
