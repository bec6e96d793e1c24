// Unnamed files: O_TMPFILE in the current directory, else mkostemp and an unlink at once.
#include "platform/unnamed_file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/ending_signals_posix.h"
#include "platform/interrupted.h"

namespace quilvex::platform {

int CreateUnnamedFileHere() {
  const int fd = RetryInterrupted([] { return ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  int named = -1;
  int error = 0;
  {
    // The ending signals wait until the name is gone again.
    const EndingSignalsHeld held;
    char name[] = ".Quilvex-XXXXXX";
    named = ::mkostemp(name, O_CLOEXEC);  // O_EXCL, mode 0600
    error = errno;
    if (named >= 0 && ::unlink(name) != 0) {
      error = errno;
      ::close(named);
      named = -1;
    }
  }
  errno = error;
  return named;
}

}  // namespace quilvex::platform
