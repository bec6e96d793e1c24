// Straight writes (straight_write_posix.h): O_DIRECT set and cleared on the file's own
// descriptor with fcntl, pwrite from the aligned block.
#include "platform/straight_write_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/interrupted.h"

namespace quilvex::platform {

namespace {

// Cleared for good when a file system refuses O_DIRECT, or a straight write fails: every later
// file writes through the page cache, as it would without straight writes.
std::atomic<bool> straightWritesWork{true};

bool SetDirectMode(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

// The file writes through the page cache from here on. (Clearing the mode fails only for a
// descriptor that is no longer open, whose writes then fail whatever the mode.)
void StopWritingStraight(int fd, StraightWrites& writes) {
  writes.wanted = false;
  if (writes.on && !SetDirectMode(fd, false)) straightWritesWork.store(false);
  writes.on = false;
}

}  // namespace

bool TakeStraightBlock(StraightWrites& writes, uint32_t size) {
  void* memory = nullptr;
  if (::posix_memalign(&memory, StraightAlignment, size) != 0) return false;
  writes.block.reset(static_cast<char*>(memory));
  writes.blockSize = size;
  return true;
}

bool StraightWritesWork() { return straightWritesWork.load(std::memory_order_relaxed); }

namespace {

// Writes what the block holds straight. False, with the straight writes stopped and the bytes
// not written still held, when that fails or ends short.
bool WriteBlock(int fd, StraightWrites& writes) {
  if (writes.held == 0) return true;
  if (!writes.on) {
    if (!SetDirectMode(fd, true)) {
      straightWritesWork.store(false);
      StopWritingStraight(fd, writes);
      return false;
    }
    writes.on = true;
  }
  const ssize_t n = RetryInterrupted([&] {
    return ::pwrite(fd, writes.block.get(), writes.held, static_cast<off_t>(writes.written));
  });
  if (n == static_cast<ssize_t>(writes.held)) {
    writes.written += writes.held;
    writes.held = 0;
    return true;
  }
  // Refused (EINVAL: the file system or the device wants another alignment), full, too large,
  // or short: the rest goes through the page cache, where the outcome is the cached write's.
  if (n < 0 && errno == EINVAL) straightWritesWork.store(false);
  StopWritingStraight(fd, writes);
  if (n > 0) {
    const auto went = static_cast<uint32_t>(n);
    std::memmove(writes.block.get(), writes.block.get() + went, writes.held - went);
    writes.written += went;
    writes.held -= went;
  }
  return false;
}

}  // namespace

uint32_t WriteStraight(int fd, StraightWrites& writes, const char* bytes, uint32_t count,
                       uint64_t at) {
  if (!writes.wanted) return 0;
  const bool whole = count > 0 && count <= writes.blockSize && count % StraightAlignment == 0 &&
                     at % StraightAlignment == 0 && at == writes.written + writes.held &&
                     StraightWritesWork();
  if (!whole || writes.held + count > writes.blockSize) {
    if (!WriteBlock(fd, writes)) return 0;
    if (!whole) {
      StopWritingStraight(fd, writes);
      return 0;
    }
  }
  std::memcpy(writes.block.get() + writes.held, bytes, count);
  writes.held += count;
  return count;
}

bool WriteHeldStraight(int fd, StraightWrites& writes) {
  return !writes.wanted || WriteBlock(fd, writes);
}

HeldBytes HeldStraightBytes(StraightWrites& writes) {
  const HeldBytes held{writes.block.get(), writes.held, writes.written};
  writes.held = 0;
  return held;
}

}  // namespace quilvex::platform
