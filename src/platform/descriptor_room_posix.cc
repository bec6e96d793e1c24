// The descriptors left: RLIMIT_NOFILE less the entries of /proc/self/fd (or, without /proc,
// less every descriptor below the limit that is open, looked at one by one up to 65,536).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include "platform/descriptor_room.h"

namespace quilvex::platform {

namespace {

uint64_t OpenDescriptors(uint64_t limit) {
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    uint64_t count = 0;
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(directory);
    return count > 0 ? count - 1 : 0;  // not the directory's own descriptor
  }
  uint64_t count = 0;
  for (uint64_t fd = 0; fd < limit && fd < 65536; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace

uint64_t FreeDescriptors() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const uint64_t most = limit.rlim_cur == RLIM_INFINITY ? uint64_t{1} << 20 : limit.rlim_cur;
  const uint64_t open = OpenDescriptors(most);
  return most > open ? most - open : 0;
}

}  // namespace quilvex::platform
