// The room left on the current directory's file system, from statvfs.
#include <sys/statvfs.h>

#include "platform/disk_room.h"
#include "platform/interrupted.h"

namespace quilvex::platform {

uint64_t FreeRoomHere() {
  struct statvfs info {};
  if (RetryInterrupted([&] { return ::statvfs(".", &info); }) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace quilvex::platform
