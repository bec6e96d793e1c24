// The page-cache helpers of the tests (page_cache.h): cachestat, called by its number.
#include "support/page_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quilvex::test {

// Asks the kernel about a file's cached pages through a short-lived read-only descriptor and hands
// back the first two counters, cached and dirty; a failed open or call gives the default pair of
// -1, which the check for a usable directory relies on.
CachedPages CachedPagesOf(const std::string& name, uint64_t offset, uint64_t length) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  uint64_t range[2] = {offset, length}, state[5] = {};
  const long rc = syscall(451, fd, range, state, 0);
  close(fd);
  if (rc != 0) return {};
  return {static_cast<int64_t>(state[0]), static_cast<int64_t>(state[1])};
}

const char* WhyPagesCannotBeTold(const std::string& dir) {
  struct statfs where {};
  if (statfs(dir.c_str(), &where) != 0) return "the directory's file system cannot be told";
  if (where.f_type == TMPFS_MAGIC) return "tmpfs pages are never written out";
  // The running program's own executable is the probe: it can be opened, so -1 here points at the
  // call itself.
  if (CachedPagesOf("/proc/self/exe").cached < 0)
    return "this kernel cannot tell which pages it holds";
  return nullptr;
}

}  // namespace quilvex::test
