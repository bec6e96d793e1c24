// The sort driver: break guard, dBASE header, key record length, the key buffer pool, pass 1
// with its run files, and pass 2.
#pragma once

#include <cstdint>
#include <string>

namespace quilvex {

// (largest - 32,768) div 65,536, at most 8; below 2 means error 10.
uint8_t BufferCountForBlock(uint32_t largestBlock);

// The whole sort, from the break guard to its restore.
void SortDriver();

}  // namespace quilvex
