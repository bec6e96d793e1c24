// The flush of a descriptor's bytes to the disk before a file goes in place: the one rule of
// which refusals of the file system are no failure.
#pragma once

namespace quilvex::platform {

// Flushes `fd` to the disk (fsync); 0, or the errno of the failure. A file system that cannot
// flush (EINVAL: a pipe, a special file, some network and memory file systems) or is mounted
// read-only (EROFS) has nothing to flush: that is no failure.
[[nodiscard]] int FlushToDisk(int fd);

}  // namespace quilvex::platform
