// The sort driver: break guard, dBASE header, key record length, the key buffer pool, pass 1
// with its run files, and pass 2.
#pragma once

#include <cstdint>
#include <string>

namespace quilvex {

// The data-file buffers the sort's files take at their first transfers, once the pool is
// sized: a read buffer for each input file, a write buffer for the output and one for the run
// file being written. Run files are read a whole key buffer at a time, past the file layer's
// buffers, and nothing else is read or written in small pieces.
[[nodiscard]] uint32_t FileBuffersOfTheSort(uint32_t inputFiles);

// The size of the job's largest input as recorded at its open: 4 GiB or more makes the job's
// trailers wide.
[[nodiscard]] uint64_t LargestInputSize();

// (largest - 32,768) div 65,536, at most 8; below 2 means error 10.
[[nodiscard]] uint8_t BufferCountForBlock(uint32_t largestBlock);

// Reserves the file buffers of the sort, measures the largest block left, applies the rule of
// BufferCountForBlock to it and allocates the key buffers; error 10 when fewer than two are
// had. Reads the input file count and the key record length from the job state.
void SizeKeyBufferPool();

// The whole sort, from the break guard to its restore.
void SortDriver();

}  // namespace quilvex
