// The flush of a descriptor to the disk, with the file system's refusals that are no failure.
#include "platform/disk_flush_posix.h"

#include <errno.h>
#include <unistd.h>

namespace quilvex::platform {

int FlushToDisk(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

}  // namespace quilvex::platform
