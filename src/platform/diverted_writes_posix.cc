// A file's writes diverted to an anonymous file of the current directory
// (File::DivertToAnonymousFile), and the end of the diversion: the bytes copied into the file,
// in the kernel where it can and freed behind the copy step by step, or dropped.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/failure_report.h"
#include "platform/file_state_posix.h"
#include "platform/interrupted.h"
#include "platform/write_behind_posix.h"

namespace quilvex::platform {

bool BufferedFile::DivertToAnonymousFile() {
  if (!file.IsOpen() || divertedFrom >= 0 || position != 0 || writes.length != 0) return false;
  // Only on the file system of the current directory: what fills there fills the same way for
  // the file itself, and the copy at the end is a copy within one file system.
  struct stat info {};
  struct stat here {};
  if (::fstat(file.fd, &info) != 0 || info.st_size != 0 || ::stat(".", &here) != 0 ||
      info.st_dev != here.st_dev) {
    return false;
  }
  const int anonymous = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (anonymous < 0) return false;
  divertedFrom = file.fd;
  file.fd = anonymous;
  return true;
}

namespace {

// The anonymous file is copied in steps of this size, each freed behind the copy.
constexpr uint64_t CopyStep = uint64_t{8} << 20;

// Copies `size` bytes of the anonymous file `from` (from its start) into `to` at offset 0 (or at
// its offset, which is 0, when it is not positioned): in the kernel where it can, else through a
// bounce buffer. What is copied is freed from the anonymous file step by step (a hole punched
// behind the copy), so that the pages `to` takes are pages just freed rather than fresh ones.
// Returns 0, or the failure number of the failure (a write's).
int CopyFromStart(int from, int to, Placement placement, uint64_t size) {
  off64_t in = 0;
  off64_t out = 0;
  uint64_t freed = 0;
  bool kernelCopy = true;
  while (static_cast<uint64_t>(in) < size) {
    if (static_cast<uint64_t>(in) >= freed + CopyStep) {
      const uint64_t copied = static_cast<uint64_t>(in);
      // Only a saving: a file system that cannot punch holes keeps the pages to the end.
      static_cast<void>(::fallocate(from, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                    static_cast<off_t>(freed), static_cast<off_t>(copied - freed)));
      freed = copied;
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size - in, CopyStep));
    if (kernelCopy) {
      const ssize_t n = RetryInterrupted([&] {
        return ::copy_file_range(from, &in, to, placement == Placement::AtPosition ? &out : nullptr,
                                 wanted, 0);
      });
      if (n > 0) continue;
      // n == 0: the anonymous file is shorter than it was.
      if (n == 0) return FailureNumberForErrno(EIO, IoDirection::Write);
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return FailureNumberForErrno(errno, IoDirection::Write);
      kernelCopy = false;
    }
    char bounce[16 * 1024];
    const ssize_t got = RetryInterrupted(
        [&] { return ::pread(from, bounce, std::min(wanted, sizeof bounce), in); });
    if (got <= 0) return FailureNumberForErrno(got == 0 ? EIO : errno, IoDirection::Write);
    const int failure =
        WriteAllOut(to, placement, bounce, static_cast<uint32_t>(got), static_cast<uint64_t>(in));
    if (failure != 0) return failure;
    in += got;
  }
  return 0;
}

}  // namespace

void BufferedFile::EndDiversion(DivertedBytes diverted, const Place& where) {
  if (divertedFrom < 0) return;
  // What was handed to the write-behind thread is written to the anonymous file first.
  const WriteBehindFailure failure = behind ? SettleWritesBehind() : WriteBehindFailure{};
  const int anonymous = file.fd;
  file.fd = divertedFrom;
  divertedFrom = -1;
  if (diverted == DivertedBytes::Drop) {
    writes.length = 0;
    reads.length = 0;
    position = 0;
    ::close(anonymous);
    return;
  }
  // What is buffered stays buffered: it goes to this file after the copied bytes, at its place.
  struct stat info {};
  const int copyFailure = ::fstat(anonymous, &info) != 0
                              ? FailureNumberForErrno(errno, IoDirection::Write)
                              : CopyFromStart(anonymous, file.fd, file.placement(), info.st_size);
  ::close(anonymous);
  if (copyFailure != 0) ReportFailure(copyFailure, where);
  // A write that failed on the thread ends the run now, with the bytes written before it in
  // place, as on the program's own thread.
  if (failure.failureNumber != 0) {
    behind = false;
    writes.length = 0;
    ReportFailure(failure.failureNumber, failure.where);
  }
}

}  // namespace quilvex::platform
