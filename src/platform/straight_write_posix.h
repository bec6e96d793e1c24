// Writes that go straight to the disk (O_DIRECT), past the page cache: a file's full blocks,
// gathered in a block of its own aligned for the device and written from there once it is full
// or the file ends, so that writing them takes no page of memory and the device gets few large
// writes rather than many small ones (a write straight waits for the device). The run file's
// handle holds its state (file_state_posix.h, run_file_posix.cc).
//
// A file writes straight from its first byte or not at all, and once it stops it never starts
// again: the bytes written straight are always the file's first ones. Whatever cannot go
// straight (a piece that is not a whole aligned block, a file system that refuses O_DIRECT, a
// write that fails or ends short) goes through the page cache as before, from the byte where
// the straight write stopped, so a write's outcome, its failure included, is the cached
// write's own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quilvex::platform {

// The alignment of a straight write's memory, file position and length: the page, a multiple of
// every device's logical block.
inline constexpr uint32_t StraightAlignment = 4096;

struct FreeStraightBlock {
  void operator()(char* block) const { std::free(block); }
};

// What a file writes straight with, and how far it has.
struct StraightWrites {
  std::unique_ptr<char, FreeStraightBlock> block;  // blockSize bytes, aligned
  uint32_t blockSize = 0;
  bool wanted = false;   // this file writes its full blocks straight
  bool on = false;       // the descriptor is in O_DIRECT mode
  uint64_t written = 0;  // the file's first bytes, written straight
  uint32_t held = 0;     // the bytes after them, gathered in the block and not yet written
};

// Takes an aligned block of `size` bytes (a multiple of StraightAlignment) into `writes`;
// false when the memory cannot be had (the file then never writes straight).
[[nodiscard]] bool TakeStraightBlock(StraightWrites& writes, uint32_t size);

// Whether this run still writes straight: false once a file system has refused it.
[[nodiscard]] bool StraightWritesWork();

// Takes `count` bytes at `at` of descriptor `fd` into the block when they are whole aligned
// blocks that follow the bytes before them and the file still writes straight, writing what the
// block held first when they do not fit beside it; returns how many of them it took (0: none).
// A piece that cannot go straight writes what the block holds straight first, and turns the
// descriptor's O_DIRECT mode off: the file writes through the cache from then on. When it
// returns less than `count`, the bytes the block still holds (a straight write that failed,
// HeldStraightBytes) go through the cache first, then the rest.
[[nodiscard]] uint32_t WriteStraight(int fd, StraightWrites& writes, const char* bytes,
                                     uint32_t count, uint64_t at);

// At the file's end: writes what the block holds straight; false when that failed, and the
// file's straight writes have stopped (the held bytes then go through the cache).
[[nodiscard]] bool WriteHeldStraight(int fd, StraightWrites& writes);

// The bytes the block still holds after the straight writes stopped, at their place in the file
// (`at`), handed over to be written through the cache: the block holds none afterwards.
struct HeldBytes {
  const char* bytes = nullptr;
  uint32_t count = 0;
  uint64_t at = 0;
};
[[nodiscard]] HeldBytes HeldStraightBytes(StraightWrites& writes);

}  // namespace quilvex::platform
