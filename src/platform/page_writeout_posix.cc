// The kernel's calls on a descriptor's cached pages: sync_file_range to start a write-out,
// posix_fadvise to give pages back, cachestat to see that none is still to be written.
#include "platform/page_writeout_posix.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quilvex::platform {

void BeginWriteOut(int fd, uint64_t from, uint64_t count) {
  static_cast<void>(::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(count),
                                      SYNC_FILE_RANGE_WRITE));
}

void DropWrittenOut(int fd, uint64_t from, uint64_t count) {
  static_cast<void>(::posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(count),
                                    POSIX_FADV_DONTNEED));
}

void FreePagesWrittenOut(int fd, uint64_t from, uint64_t count) {
#if defined(SYS_cachestat)
  constexpr long CachestatCall = SYS_cachestat;
#elif defined(__x86_64__) || defined(__aarch64__)
  constexpr long CachestatCall = 451;
#else
  constexpr long CachestatCall = -1;
#endif
  if constexpr (CachestatCall < 0) return;
  struct {
    uint64_t offset, length;
  } asked{from, count};
  struct {
    uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } state{};
  if (::syscall(CachestatCall, fd, &asked, &state, 0) != 0 || state.dirty != 0 ||
      state.writeback != 0) {
    return;
  }
  DropWrittenOut(fd, from, count);
}

}  // namespace quilvex::platform
