// The scratch file: O_TMPFILE in the current directory, or a hidden name removed at once where
// the file system has no unnamed files; pread and pwrite by position.
#include <errno.h>
#include <unistd.h>

#include "platform/failure_report.h"
#include "platform/interrupted.h"
#include "platform/scratch_file.h"
#include "platform/unnamed_file_posix.h"

namespace quilvex::platform {

// One descriptor carries the whole file, with -1 standing for closed, and transfers name their own
// offsets, so no file position is shared between calls. Open has to come before the first read or
// write, which otherwise end in the failure report. Closing gives up the contents, since no name
// leads back to them.
ScratchFile::~ScratchFile() { Close(); }

void ScratchFile::Open(Place where) {
  if (fd_ >= 0) return;
  const int fd = CreateUnnamedFileHere();
  if (fd < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
  fd_ = fd;
}

void ScratchFile::WriteAt(uint64_t offset, const void* bytes, uint32_t count, Place where) {
  if (fd_ < 0) ReportFailure(FailureFileNotOpen, where);
  const char* from = static_cast<const char*>(bytes);
  // If 600 of 1000 bytes are taken, the next round writes the remaining 400 at `offset` + 600.
  while (count > 0) {
    const ssize_t n =
        RetryInterrupted([&] { return ::pwrite(fd_, from, count, static_cast<off_t>(offset)); });
    if (n < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
    if (n == 0) ReportFailure(FailureShortWrite, where);
    from += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<uint32_t>(n);
  }
}

void ScratchFile::ReadAt(uint64_t offset, void* bytes, uint32_t count, Place where) const {
  if (fd_ < 0) ReportFailure(FailureFileNotOpen, where);
  char* to = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t n =
        RetryInterrupted([&] { return ::pread(fd_, to, count, static_cast<off_t>(offset)); });
    if (n < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Read), where);
    if (n == 0) break;  // past the end: never written
    to += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<uint32_t>(n);
  }
  // `count` is what the file could not supply: with 60 of 100 bytes read, the last 40 are zeroed.
  for (uint32_t i = 0; i < count; ++i) to[i] = 0;
}

// Resetting to -1 lets the destructor follow an explicit Close without closing a reused descriptor
// number.
void ScratchFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace quilvex::platform
