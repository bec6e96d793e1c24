// Data files over POSIX descriptors: the open prologue that every handle shares, the plain
// file with its opens, and the buffered transfer of the plain file and the run file. Each open
// file has a read buffer, refilled with one pread whenever a read is not wholly inside it (so a
// random-access fetch costs at most one system call), and a write buffer of contiguous bytes,
// written out with pwrite when it is full and before anything that must see the file's bytes
// (file_state_posix.h). Devices, FIFOs and terminals are read and written in sequence.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_buffers.h"
#include "platform/file_state_posix.h"
#include "platform/interrupted.h"
#include "platform/memory.h"
#include "platform/name_lookup.h"
#include "platform/write_behind_posix.h"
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

std::unique_ptr<char[]> NewFileBuffer(const Place& where) {
  if (std::unique_ptr<char[]> reserved = TakeReservedFileBuffer()) return reserved;
  ShortageReportOff reportedHere;  // a shortage is reported at the caller's place
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[FileBufferSize]);
  if (!buffer) ReportFailure(FailureOutOfMemory, where);
  return buffer;
}

// ---- the open prologue ------------------------------------------------------------------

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
  if (straight) {
    const uint32_t went = WriteStraight(fd, *straight, bytes, count, at);
    if (went == count) return;
    WriteHeldBytesCached(where);
    bytes += went;
    count -= went;
    at += went;
  }
  if (const int failure = WriteAllOut(fd, placement(), bytes, count, at))
    ReportFailure(failure, where);
}

void OpenDescriptor::FinishStraightWrites(const Place& where) const {
  if (straight && !WriteHeldStraight(fd, *straight)) WriteHeldBytesCached(where);
}

void OpenDescriptor::WriteHeldBytesCached(const Place& where) const {
  const HeldBytes held = HeldStraightBytes(*straight);
  if (held.count == 0) return;
  if (const int failure = WriteAllOut(fd, placement(), held.bytes, held.count, held.at))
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

// ---- the buffered transfer of the plain file and the run file ---------------------------

BufferedFile::~BufferedFile() {
  if (!file.IsOpen()) return;
  Flush(Place::current());
  ::close(file.fd);
}

void BufferedFile::Write(const void* buffer, uint32_t count, const Place& where) {
  if (count == 0) return;
  const char* in = static_cast<const char*>(buffer);
  reads.DropOverlap(position, count);
  if (writes.length > 0 && file.positioned && position != writes.start + writes.length) {
    Flush(where);
  }
  // Large blocks go straight out; a smaller piece is always copied into the buffer, which is
  // what lets InputFile::MappedBytes hand out mapped bytes (mapped_input_guard.h).
  if (writes.length == 0 && count >= WriteBufferSize / 2) {
    if (behind) SettleBehind();
    file.WriteOut(in, count, position, where);
    position += count;
    return;
  }
  if (!writes.bytes) writes.bytes = NewFileBuffer(where);
  while (count > 0) {
    if (writes.length == 0) writes.start = position;
    const uint32_t room = WriteBufferSize - writes.length;
    const uint32_t n = count < room ? count : room;
    std::memcpy(writes.bytes.get() + writes.length, in, n);
    writes.length += n;
    position += n;
    in += n;
    count -= n;
    if (writes.length == WriteBufferSize) {
      if (behind) {
        HandedWrite handed = HandWriteOver(std::move(writes.bytes), writes.length, writes.start,
                                           file.fd, file.placement(), where);
        writes.bytes = std::move(handed.emptyBuffer);
        writes.length = 0;
        if (handed.slow || WriteBehindFailed()) {
          // The thread does not keep up (other work takes the cores): the rest of the writes
          // are made here, after what it holds. A write of the thread's that failed ends the
          // run now, as the write itself would have: nothing after it is written.
          SettleBehind();
          behind = false;
        }
      } else {
        Flush(where);
      }
    }
  }
}

void BufferedFile::SettleBehind() {
  const WriteBehindFailure failure = SettleWritesBehind();
  if (failure.failureNumber != 0) {
    behind = false;
    writes.length = 0;  // as after a failed write of the file's own
    ReportFailure(failure.failureNumber, failure.where);
  }
}

void BufferedFile::Close(const Place& where) {
  FlushToTheEnd(where);
  reads.length = 0;
  file.Close(where);
}

void BufferedFile::Truncate(const Place& where) {
  Flush(where);
  reads.length = 0;
  file.Truncate(where);
}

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

// ---- the plain file ---------------------------------------------------------------------

struct File::Impl : BufferedFile {};

File::File() : impl_(std::make_unique<Impl>()) {}
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

bool File::IsOpen() const { return impl_ && impl_->file.IsOpen(); }

File::Impl& File::OpenOrFail(const Place& where) {
  if (!IsOpen()) ReportFailure(FailureFileNotOpen, where);
  return *impl_;
}

File::Impl& File::Reset() {
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->Forget();
  return *impl_;
}

bool File::OpenReadWrite(const std::string& name) {
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  if (!WritableFileMode(resolved)) return false;
  return f.file.Take(OpenName(resolved.c_str(), O_RDWR | O_CLOEXEC), resolved);
}

bool File::OpenDestination(const std::string& name) {
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  const std::optional<mode_t> mode = WritableFileMode(resolved);
  if (!mode) return false;
  // A FIFO opened for reading too would have the program as its own reader: a reader that
  // leaves would go unnoticed and the output would pile up in the pipe.
  const int access = S_ISFIFO(*mode) ? O_WRONLY : O_RDWR;
  return f.file.Take(OpenName(resolved.c_str(), access | O_CLOEXEC), resolved);
}

bool File::OpenStandardOutput(std::span<const FileIdentity> inputs) {
  Impl& f = Reset();
  if (!f.file.Take(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), "/dev/stdout")) return false;
  f.file.positioned = false;  // at the descriptor's own offset, after what is there already
  // An input open as standard output would be written to while its records are still read
  // (over them, or after them, which the input's change check then reports as failure 100):
  // it is refused before anything is written, however it is open.
  if (f.file.regular && IsOneOf(f.file.identity, inputs)) {
    f.file.Abandon();
    RefuseOpen(EACCES);
    return false;
  }
  return true;
}

bool File::Create(const std::string& name, CreateOptions options) {
  if (options.fixedTemporaryName) return CreateOwn(name, {}) == Creation::Created;
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) == 0 && ReadOnlyAttribute(info)) {
    RefuseOpen(EACCES);
    return false;
  }
  int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (options.mustNotExist) flags |= O_EXCL;
  return f.file.Take(OpenName(resolved.c_str(), flags, 0666), resolved);
}

Creation File::CreateOwn(const std::string& name, std::span<const FileIdentity> protectedFiles) {
  return CreateOwnFile(Reset().file, name, protectedFiles);
}

bool File::OpenRead(const std::string& name) {
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  return f.file.Take(OpenName(resolved.c_str(), O_RDONLY | O_CLOEXEC), resolved);
}

void File::Seek(uint64_t offset, Place where) { OpenOrFail(where).position = offset; }

uint32_t File::Read(void* buffer, uint32_t count, Place where) {
  AllBytes source;
  return OpenOrFail(where).Read(source, buffer, count, where);
}

uint32_t File::ReadAt(uint64_t offset, void* buffer, uint32_t count, Place where) {
  AllBytes source;
  return OpenOrFail(where).ReadAt(source, offset, buffer, count, where);
}

void File::Write(const void* buffer, uint32_t count, Place where) {
  if (impl_ && impl_->WriteQuickly(buffer, count)) return;
  OpenOrFail(where).Write(buffer, count, where);
}

uint64_t File::Size(Place where) {
  Impl& f = OpenOrFail(where);
  f.Flush(where);
  struct stat info {};
  if (::fstat(f.file.fd, &info) != 0)
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  return static_cast<uint64_t>(info.st_size);
}

void File::Close(Place where) { OpenOrFail(where).Close(where); }

void File::Flush(Place where) { OpenOrFail(where).Flush(where); }

void File::Truncate(Place where) { OpenOrFail(where).Truncate(where); }

bool File::DivertToAnonymousFile() { return impl_ && impl_->DivertToAnonymousFile(); }

void File::EndDiversion(DivertedBytes diverted, Place where) {
  if (impl_) impl_->EndDiversion(diverted, where);
}

bool File::BeginWriteBehind() {
  // The output's own descriptor, while its writes go to an anonymous file as well: those are
  // copied into it later, and are never written out early.
  if (IsOpen() && impl_->file.regular && impl_->file.positioned)
    CountWritesTo(impl_->divertedFrom >= 0 ? impl_->divertedFrom : impl_->file.fd);
  if (!IsOpen() || !WriteBehindRunning()) return false;
  impl_->behind = true;
  return true;
}

void File::EndWriteBehind() {
  if (impl_ && impl_->behind) {
    impl_->SettleBehind();
    impl_->behind = false;
  }
  CountWritesTo(-1);
}

bool File::IsRegular() const { return IsOpen() && impl_->file.regular; }

const std::string& File::ResolvedName() const {
  static const std::string none;
  return impl_ ? impl_->file.name : none;
}

FileIdentity File::Identity() const { return impl_ ? impl_->file.identity : FileIdentity{}; }

}  // namespace quilvex::platform
