// The directory lock: flock on the current directory opened read-only. The descriptor stays
// open (close-on-exec) until the process ends, which releases the lock.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/directory_lock.h"
#include "platform/failure_report.h"
#include "platform/interrupted.h"

namespace quilvex::platform {

void LockCurrentDirectory(Place where) {
  static int held = -1;
  if (held >= 0) return;
  const int fd = RetryInterrupted([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  // A directory that may be written but not read (mode 0300, say) cannot be opened for the
  // lock, and no other lock there would be seen by a run that can read it: such a run could
  // share the run's fixed file names with another, so it ends here with the failure report
  // (5, access denied), before anything is opened or created.
  if (fd < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  // The break handlers do not restart the wait: a noted break key ends the run between the
  // tries, as it does at any console operation outside the sort; any other signal waits on.
  if (RetryInterrupted([&] { return ::flock(fd, LOCK_EX); }, [] { ConsoleActOnBreak(); }) == 0) {
    held = fd;
    return;
  }
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
    ::close(fd);  // no such locks here: the run goes on alone, as before
    return;
  }
  ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
}

}  // namespace quilvex::platform
