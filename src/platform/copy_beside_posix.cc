// A file's hidden copy beside its target: created, narrowed, filled and flushed, or removed.
#include "platform/copy_beside_posix.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/disk_flush_posix.h"

namespace quilvex::platform {

// Each step runs only while no error is recorded, so the caller gets the first failure, and its
// errno is saved before the removal can change it.
CopyMadeBeside MakeCopyBeside(int in, int directory, mode_t hiddenBits, ByteCopy copyBytes) {
  CopyMadeBeside made;
  made.copy = CreateHiddenCopy(directory);
  if (made.copy == NoHiddenCopy) {
    made.failure = {errno, IoDirection::Write};
    return made;
  }
  const int out = HiddenCopyDescriptor(made.copy);
  // Bits 0444 narrow the copy to 0400, while 0644 already grants 0600 and skips the call. The
  // descriptor is open by now, so losing the write bit does not stop the copying.
  if ((hiddenBits & 0600) != 0600 && ::fchmod(out, hiddenBits & 0600) != 0) {
    made.failure = {errno, IoDirection::Write};
  }
  if (made.failure.error == 0) made.failure = copyBytes(in, out);
  if (made.failure.error == 0) made.failure = {FlushToDisk(out), IoDirection::Write};
  if (made.failure.error != 0) {
    RemoveHiddenCopy(made.copy);
    made.copy = NoHiddenCopy;
  }
  return made;
}

}  // namespace quilvex::platform
