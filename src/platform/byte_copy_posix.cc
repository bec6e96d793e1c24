// The copy of a file's bytes between two POSIX descriptors with pread and write.
#include "platform/byte_copy_posix.h"

#include <errno.h>
#include <unistd.h>

#include "platform/interrupted.h"

namespace quilvex::platform {

CopyOutcome CopyRemainingBytes(int in, int out, off_t offset, std::span<char> buffer) {
  for (;;) {
    const ssize_t got =
        RetryInterrupted([&] { return ::pread(in, buffer.data(), buffer.size(), offset); });
    if (got < 0) return {errno, IoDirection::Read};
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = RetryInterrupted(
          [&] { return ::write(out, buffer.data() + done, static_cast<size_t>(got - done)); });
      if (put < 0) return {errno, IoDirection::Write};
      if (put == 0) return {ENOSPC, IoDirection::Write};
      done += put;
    }
    offset += got;
  }
}

}  // namespace quilvex::platform
