// Unnamed files: O_TMPFILE in the current directory, else mkostemp and an unlink at once.
#include "platform/unnamed_file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/interrupted.h"

namespace quilvex::platform {

int CreateUnnamedFileHere() {
  const int fd = RetryInterrupted([] { return ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // Every signal that can be held off waits until the name is gone again.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  char name[] = ".Quilvex-XXXXXX";
  int named = ::mkostemp(name, O_CLOEXEC);  // O_EXCL, mode 0600
  int error = errno;
  if (named >= 0 && ::unlink(name) != 0) {
    error = errno;
    ::close(named);
    named = -1;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return named;
}

}  // namespace quilvex::platform
