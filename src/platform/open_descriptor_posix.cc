// The open prologue that every data file handle shares over a POSIX descriptor
// (file_state_posix.h): the open and the creation of one of the run's own files, what the open
// found, why an open was refused, and the descriptor's unbuffered transfers, each moving every
// byte or ending the run with the failure report. Devices, FIFOs and terminals are read and
// written in sequence.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_facts_posix.h"
#include "platform/file_state_posix.h"
#include "platform/interrupted.h"
#include "platform/writeback_budget_posix.h"

namespace quilvex::platform {

namespace {

thread_local int lastOpenFailure = 0;  // each thread's own opens

}  // namespace

void RefuseOpen(int error) { lastOpenFailure = FailureNumberForErrno(error, IoDirection::Other); }

void RecordOpenFailure(int failureNumber) { lastOpenFailure = failureNumber; }

int LastOpenFailure() { return lastOpenFailure; }

std::optional<mode_t> WritableFileMode(const std::string& resolvedName) {
  struct stat info {};
  if (::stat(resolvedName.c_str(), &info) != 0) {
    RefuseOpen(errno);
    return std::nullopt;
  }
  if (ReadOnlyAttribute(info)) {
    RefuseOpen(EACCES);
    return std::nullopt;
  }
  return info.st_mode;
}

bool OpenDescriptor::Take(int descriptor, const std::string& resolvedName) {
  struct stat info {};
  if (descriptor < 0) {
    RefuseOpen(errno);
    return false;
  }
  if (fstat(descriptor, &info) != 0) {
    RefuseOpen(errno);
    ::close(descriptor);
    return false;
  }
  fd = descriptor;
  name = resolvedName;
  regular = S_ISREG(info.st_mode);
  positioned = regular || S_ISBLK(info.st_mode);
  identity = IdentityOf(info);
  sizeAtOpen = static_cast<uint64_t>(info.st_size);
  changeTimeAtOpen = ChangeTimeOf(info);
  bytesAtOpen = BytesStampOf(info);
  readOnlyAttribute = ReadOnlyAttribute(info);
  return true;
}

void OpenDescriptor::Abandon() {
  const int descriptor = fd;
  fd = -1;
  ::close(descriptor);
}

void OpenDescriptor::Close(const Place& where) {
  const int descriptor = fd;
  fd = -1;
  if (::close(descriptor) != 0 && errno != EINTR) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
  }
}

void OpenDescriptor::Truncate(const Place& where) const {
  if (RetryInterrupted([&] { return ::ftruncate(fd, 0); }) != 0)
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
}

int WriteAllOut(int fd, Placement placement, const char* bytes, uint32_t count, uint64_t at) {
  while (count > 0) {
    const ssize_t n = RetryInterrupted([&] {
      return placement == Placement::AtPosition ? ::pwrite(fd, bytes, count, static_cast<off_t>(at))
                                                : ::write(fd, bytes, count);
    });
    if (n < 0 && errno == EPIPE) return FailureReaderGone;
    if (n < 0) return FailureNumberForErrno(errno, IoDirection::Write);
    if (n == 0) return FailureShortWrite;
    bytes += n;
    count -= static_cast<uint32_t>(n);
    at += static_cast<uint64_t>(n);
  }
  NoteWritten(fd, at);
  return 0;
}

void OpenDescriptor::WriteOut(const char* bytes, uint32_t count, uint64_t at,
                              const Place& where) const {
  if (const int failure = WriteAllOut(fd, placement(), bytes, count, at))
    ReportFailure(failure, where);
}

uint32_t OpenDescriptor::ReadIn(char* bytes, uint32_t count, uint64_t at, uint32_t enough,
                                const Place& where) const {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = RetryInterrupted([&] {
      return positioned ? ::pread(fd, bytes + done, count - done, static_cast<off_t>(at + done))
                        : ::read(fd, bytes + done, count - done);
    });
    if (n < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Read), where);
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    if (done >= enough) break;
  }
  return done;
}

Creation CreateOwnFile(OpenDescriptor& file, const std::string& name,
                       std::span<const FileIdentity> protectedFiles) {
  // Opened without emptying it: what the name holds is looked at first, through the very
  // descriptor that will be written, so no swap of the name between a check and the use can
  // slip another file in. A planted link is never followed: ELOOP.
  if (!file.Take(OpenName(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600), name)) {
    return Creation::Refused;
  }
  int refusal = 0;
  if (!file.regular) {
    refusal = EINVAL;  // a FIFO or device under the name would never hold the file
  } else if (IsOneOf(file.identity, protectedFiles)) {
    file.Abandon();
    return Creation::Protected;
  } else {
    if (file.readOnlyAttribute) {
      refusal = EACCES;
    } else if (file.sizeAtOpen > 0) {
      if (RetryInterrupted([&] { return ::ftruncate(file.fd, 0); }) != 0) refusal = errno;
      file.sizeAtOpen = 0;
    }
  }
  if (refusal != 0) {
    file.Abandon();
    RefuseOpen(refusal);
    return Creation::Refused;
  }
  return Creation::Created;
}

}  // namespace quilvex::platform
