// Whole-file copies over POSIX descriptors: a hidden copy made beside its target, synced, renamed
// over the target, then given its bits.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "platform/byte_copy_posix.h"
#include "platform/copy_beside_posix.h"
#include "platform/failure_report.h"
#include "platform/file_buffers.h"
#include "platform/file_copy.h"
#include "platform/file_facts_posix.h"
#include "platform/hidden_copy.h"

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

BesideCopy CopyBeside(const std::string& source, const std::string& target, Place where) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  struct stat info {};
  if (::fstat(in, &info) != 0)
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  struct stat targetInfo {};
  const mode_t bits =
      (::stat(target.c_str(), &targetInfo) == 0 ? targetInfo.st_mode : info.st_mode) & 07777;
  const int directory =
      ::open(DirectoryPart(ThroughLink(target)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  // While hidden, the copy is no more open than its final bits and the source allow.
  const CopyMadeBeside made = MakeCopyBeside(in, directory, 0600 & bits & info.st_mode, CopyBytes);
  ::close(directory);
  ::close(in);
  if (made.copy == NoHiddenCopy) {
    ReportFailure(FailureNumberForErrno(made.failure.error, made.failure.direction), where);
  }
  return BesideCopy{made.copy, static_cast<uint32_t>(bits)};
}

void PutCopyInPlace(const BesideCopy& copy, const std::string& target, Place where) {
  if (::renameat(HiddenCopyDirectory(copy.copy), HiddenCopyName(copy.copy), AT_FDCWD,
                 ThroughLink(target).c_str()) != 0) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  }
}

void GiveCopyItsBits(const BesideCopy& copy, Place where) {
  const int error =
      ::fchmod(HiddenCopyDescriptor(copy.copy), static_cast<mode_t>(copy.bits)) == 0 ? 0 : errno;
  // Off the list: its descriptor's close is not looked at, the bytes were synced.
  ForgetHiddenCopy(copy.copy);
  if (error != 0) ReportFailure(FailureNumberForErrno(error, IoDirection::Other), where);
}

void DiscardCopy(const BesideCopy& copy) { RemoveHiddenCopy(copy.copy); }

}  // namespace quilvex::platform
