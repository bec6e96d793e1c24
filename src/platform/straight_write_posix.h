// Writes that go straight to the disk (O_DIRECT), past the page cache: a file's full blocks,
// copied into a block of its own aligned for the device, so that writing them takes no page of
// memory. The run file's handle holds its state (file_state_posix.h, run_file_posix.cc).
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
};

// Takes an aligned block of `size` bytes (a multiple of StraightAlignment) into `writes`;
// false when the memory cannot be had (the file then never writes straight).
[[nodiscard]] bool TakeStraightBlock(StraightWrites& writes, uint32_t size);

// Whether this run still writes straight: false once a file system has refused it.
[[nodiscard]] bool StraightWritesWork();

// Writes `count` bytes at `at` of descriptor `fd` straight when they are whole aligned blocks
// that fit the block and the file still writes straight; returns how many of them went (0:
// none; the caller writes the rest through the page cache). A piece that cannot go straight
// turns the descriptor's O_DIRECT mode off first, and the file writes through the cache from
// then on.
[[nodiscard]] uint32_t WriteStraight(int fd, StraightWrites& writes, const char* bytes,
                                     uint32_t count, uint64_t at);

}  // namespace quilvex::platform
