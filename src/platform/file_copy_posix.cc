// Whole-file copies over POSIX descriptors: a copy made exclusively beside its target, synced,
// then renamed over the target.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "platform/byte_copy_posix.h"
#include "platform/failure_report.h"
#include "platform/file_buffers.h"
#include "platform/file_copy.h"
#include "platform/file_facts_posix.h"

namespace quilvex::platform {

namespace {

// Copies every byte of `in` to `out`.
CopyOutcome CopyBytes(int in, int out) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[FileBufferSize]);
  if (!buffer) return {ENOMEM, IoDirection::Write};
  return CopyRemainingBytes(in, out, 0, std::span<char>(buffer.get(), FileBufferSize));
}

// The file a symbolic link at `name` leads to, or the name itself.
std::string ThroughLink(const std::string& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return name;
  std::string target = real;
  ::free(real);
  return target;
}

}  // namespace

std::optional<FileIdentity> RegularFileIdentity(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOf(info);
}

std::string CopyBeside(const std::string& source, const std::string& target, Place where) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  struct stat info {};
  if (::fstat(in, &info) != 0)
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  struct stat targetInfo {};
  const mode_t bits =
      (::stat(target.c_str(), &targetInfo) == 0 ? targetInfo.st_mode : info.st_mode) & 07777;
  std::string copy = DirectoryPart(ThroughLink(target)) + "/.Quilvex-XXXXXX";
  const int out = ::mkostemp(copy.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (out < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
  const CopyOutcome copied = CopyBytes(in, out);
  int error = copied.error;
  if (error == 0 && ::fsync(out) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  if (error == 0 && ::fchmod(out, bits) != 0) error = errno;
  if (::close(out) != 0 && error == 0 && errno != EINTR) error = errno;
  ::close(in);
  if (error != 0) {
    ::unlink(copy.c_str());
    // A failure after a whole copy (sync, mode, close) is the write's.
    ReportFailure(FailureNumberForErrno(error, copied.direction), where);
  }
  return copy;
}

void PutCopyInPlace(const std::string& copy, const std::string& target, Place where) {
  if (::rename(copy.c_str(), ThroughLink(target).c_str()) != 0) {
    const int error = errno;
    ::unlink(copy.c_str());
    ReportFailure(FailureNumberForErrno(error, IoDirection::Other), where);
  }
}

void DiscardCopy(const std::string& copy) { ::unlink(copy.c_str()); }

}  // namespace quilvex::platform
