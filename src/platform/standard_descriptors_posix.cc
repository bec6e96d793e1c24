// Closed standard descriptors are filled with /dev/null before anything else is opened.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/failure_report.h"
#include "platform/interrupted.h"
#include "platform/standard_descriptors.h"

namespace quilvex::platform {

void OpenClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed, as the lower ones are open.
    const int fd = RetryInterrupted(
        [&] { return ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY); });
    if (fd < 0) _exit(FailureNumberForErrno(errno, IoDirection::Other));  // nowhere to report
    if (fd != descriptor) {
      ::dup2(fd, descriptor);
      ::close(fd);
    }
  }
}

}  // namespace quilvex::platform
