// Data files over POSIX descriptors: the plain file, its opens and its buffers. Each open file
// has a read buffer, refilled with one pread whenever a read is not wholly inside it (so a
// random-access fetch costs at most one system call). A read that continues at or a little past
// where the last one ended fills the whole buffer; a read after a jump fetches only a small
// block, so fetching records in random order does not copy 64 KiB per record. Each file also has
// a write buffer of contiguous bytes, written out with pwrite when it is full and before
// anything that must see the file's bytes. A seek only records the position. Devices, FIFOs and
// terminals are read and written in sequence. An input's reads copy from its mapping once it has
// one (input_file_posix.cc).
//
// Inputs and run files read back have a read limit: reads stop there, and a read that comes
// back shorter than the bytes below the limit means the file lost them, which is failure 100.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_buffers.h"
#include "platform/file_state_posix.h"
#include "platform/interrupted.h"
#include "platform/memory.h"
#include "platform/name_lookup.h"

namespace quilvex::platform {

namespace {

constexpr uint32_t RandomReadBlock = 4096;  // read-ahead after a jump

thread_local int lastOpenFailure = 0;  // each thread's own opens

// A buffer reserved before the key buffers were sized, or else a new one.
std::unique_ptr<char[]> NewBuffer(uint32_t size, const Place& where) {
  if (size == FileBufferSize) {
    if (std::unique_ptr<char[]> reserved = TakeReservedFileBuffer()) return reserved;
  }
  ShortageReportOff reportedHere;  // a shortage is reported at the caller's place
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) ReportFailure(FailureOutOfMemory, where);
  return buffer;
}

// Reading in order from a mapping, the two cache lines a little ahead (one read of 128 bytes)
// are asked for now, so that they are in the cache when the reads reach them (the processor's
// own prefetch stops at each page's end).
constexpr uint64_t PrefetchDistance = 1024;
inline void PrefetchAhead(const char* mapping, uint64_t next, uint64_t length) {
  const uint64_t ahead = next + PrefetchDistance;
  if (ahead + 128 > length) return;
  __builtin_prefetch(mapping + ahead);
  __builtin_prefetch(mapping + ahead + 64);
}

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

File::Impl::~Impl() {
  Unmap();
  if (fd < 0) return;
  FlushWrites(Place::current());
  ::close(fd);
}

bool File::Impl::Take(int descriptor, const std::string& resolvedName) {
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
  readOnlyAttribute = ReadOnlyAttribute(info);
  readLimit = NoReadLimit;
  checkedReads = false;
  mayMap = false;
  Unmap();
  position = 0;
  readLength = 0;
  lastReadEnd = 0;
  writeLength = 0;
  return true;
}

void File::Impl::Abandon() {
  const int descriptor = fd;
  fd = -1;
  ::close(descriptor);
}

void File::Impl::WriteOut(const char* bytes, uint32_t count, uint64_t at, const Place& where) {
  while (count > 0) {
    const ssize_t n = RetryInterrupted([&] {
      return positioned ? ::pwrite(fd, bytes, count, static_cast<off_t>(at))
                        : ::write(fd, bytes, count);
    });
    if (n < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
    if (n == 0) ReportFailure(FailureShortWrite, where);
    bytes += n;
    count -= static_cast<uint32_t>(n);
    at += static_cast<uint64_t>(n);
  }
}

void File::Impl::FlushWrites(const Place& where) {
  if (writeLength == 0) return;
  uint32_t length = writeLength;
  writeLength = 0;  // dropped before a failure report, so the way out never writes it again
  WriteOut(writeBuffer.get(), length, writeStart, where);
}

uint32_t File::Impl::ReadIn(char* bytes, uint32_t count, uint64_t at, uint32_t enough,
                            const Place& where) {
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

File::File() : impl_(std::make_unique<Impl>()) {}
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

bool File::IsOpen() const { return impl_ && impl_->fd >= 0; }

File::Impl& File::OpenOrFail(const Place& where) {
  if (!impl_ || impl_->fd < 0) ReportFailure(FailureFileNotOpen, where);
  return *impl_;
}

File::Impl& File::Reset() {
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  return *impl_;
}

bool File::OpenReadWrite(const std::string& name) {
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  if (!WritableFileMode(resolved)) return false;
  return f.Take(OpenName(resolved.c_str(), O_RDWR | O_CLOEXEC), resolved);
}

bool File::OpenDestination(const std::string& name) {
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  const std::optional<mode_t> mode = WritableFileMode(resolved);
  if (!mode) return false;
  // A FIFO opened for reading too would have the program as its own reader: a reader that
  // leaves would go unnoticed and the output would pile up in the pipe.
  const int access = S_ISFIFO(*mode) ? O_WRONLY : O_RDWR;
  return f.Take(OpenName(resolved.c_str(), access | O_CLOEXEC), resolved);
}

bool File::OpenStandardOutput(std::span<const FileIdentity> inputs) {
  Impl& f = Reset();
  if (!f.Take(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), "/dev/stdout")) return false;
  f.positioned = false;  // at the descriptor's own offset, after what is there already
  // An input open as standard output would be written to while its records are still read
  // (over them, or after them, which the input's change check then reports as failure 100):
  // it is refused before anything is written, however it is open.
  if (f.regular && IsOneOf(f.identity, inputs)) {
    f.Abandon();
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
  return f.Take(OpenName(resolved.c_str(), flags, 0666), resolved);
}

Creation File::CreateOwn(const std::string& name, std::span<const FileIdentity> protectedFiles) {
  Impl& f = Reset();
  // Opened without emptying it: what the name holds is looked at first, through the very
  // descriptor that will be written, so no swap of the name between a check and the use can
  // slip another file in. A planted link is never followed: ELOOP.
  if (!f.Take(OpenName(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600), name)) {
    return Creation::Refused;
  }
  int refusal = 0;
  if (!f.regular) {
    refusal = EINVAL;  // a FIFO or device under the name would never hold the file
  } else if (IsOneOf(f.identity, protectedFiles)) {
    f.Abandon();
    return Creation::Protected;
  } else {
    if (f.readOnlyAttribute) {
      refusal = EACCES;
    } else if (f.sizeAtOpen > 0) {
      if (RetryInterrupted([&] { return ::ftruncate(f.fd, 0); }) != 0) refusal = errno;
      f.sizeAtOpen = 0;
    }
  }
  if (refusal != 0) {
    f.Abandon();
    RefuseOpen(refusal);
    return Creation::Refused;
  }
  return Creation::Created;
}

bool File::OpenRead(const std::string& name) {
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  return f.Take(OpenName(resolved.c_str(), O_RDONLY | O_CLOEXEC), resolved);
}

void File::Seek(uint64_t offset, Place where) { OpenOrFail(where).position = offset; }

// Reads up to count bytes at `at` (never past the read limit); `where` is the caller's place.
// The buffer and the mapping keep no position of their own: Read continues at the file's
// position, ReadAt reads where it is told.
// Inlined into both: Read is the hot path of the reading in order.
[[gnu::always_inline]] inline uint32_t File::Impl::ReadFrom(uint64_t at, void* buffer,
                                                            uint32_t count, const Place& where) {
  Impl& f = *this;
  // A large block goes straight in even when the read limit shortens it (the last piece of a
  // run file): only small reads take a buffer, as the reserve of file buffers reckons.
  const bool largeBlock = count >= ReadBufferSize / 2;
  // Nothing beyond the read limit; whatever lies below it must be there.
  if (at >= f.readLimit)
    count = 0;
  else if (f.readLimit - at < count)
    count = static_cast<uint32_t>(f.readLimit - at);
  if (count == 0) return 0;
  f.FlushWrites(where);
  char* out = static_cast<char*>(buffer);
  uint32_t n;
  if (!f.positioned) {
    n = f.ReadIn(out, count, 0, count, where);
  } else if (f.mapping && at + count <= f.mappingLength) {
    if (at == f.lastReadEnd) PrefetchAhead(f.mapping, at + count, f.mappingLength);
    std::memcpy(out, f.mapping + at, count);
    n = count;
  } else if (f.readLength > 0 && at >= f.readStart && at + count <= f.readStart + f.readLength) {
    std::memcpy(out, f.readBuffer.get() + (at - f.readStart), count);
    n = count;
  } else if (largeBlock) {
    n = f.ReadIn(out, count, at, count, where);  // large blocks go straight in
  } else {
    if (!f.readBuffer) f.readBuffer = NewBuffer(ReadBufferSize, where);
    uint32_t block = ReadBufferSize;
    bool forward = at >= f.lastReadEnd && at - f.lastReadEnd < ReadBufferSize;
    if (!forward) {
      block = count > RandomReadBlock ? count : RandomReadBlock;
      f.ConsiderMapping();
    }
    if (f.readLimit - at < block) block = static_cast<uint32_t>(f.readLimit - at);
    f.readLength = 0;
    uint32_t filled = f.ReadIn(f.readBuffer.get(), block, at, count, where);
    f.readStart = at;
    f.readLength = filled;
    n = filled < count ? filled : count;
    std::memcpy(out, f.readBuffer.get(), n);
  }
  if (n < count && f.checkedReads) ReportFailure(FailureShortRead, where);  // the file lost bytes
  f.lastReadEnd = at + n;
  return n;
}

uint32_t File::Read(void* buffer, uint32_t count, Place where) {
  Impl& f = OpenOrFail(where);
  const uint32_t n = f.ReadFrom(f.position, buffer, count, where);
  f.position += n;
  return n;
}

uint32_t File::ReadAt(uint64_t offset, void* buffer, uint32_t count, Place where) {
  return OpenOrFail(where).ReadFrom(offset, buffer, count, where);
}

void File::Write(const void* buffer, uint32_t count, Place where) {
  // The common case, a small piece right after the buffered ones with nothing read held: into
  // the buffer at once, which it does not fill.
  if (Impl* quick = impl_.get(); quick && quick->writeLength > 0 && quick->readLength == 0 &&
                                 count < WriteBufferSize - quick->writeLength &&
                                 quick->position == quick->writeStart + quick->writeLength) {
    std::memcpy(quick->writeBuffer.get() + quick->writeLength, buffer, count);
    quick->writeLength += count;
    quick->position += count;
    return;
  }
  Impl& f = OpenOrFail(where);
  if (count == 0) return;
  const char* in = static_cast<const char*>(buffer);
  f.DropReadOverlap(f.position, count);
  if (f.writeLength > 0 && f.positioned && f.position != f.writeStart + f.writeLength) {
    f.FlushWrites(where);
  }
  if (f.writeLength == 0 && count >= WriteBufferSize / 2) {  // large blocks go straight out
    f.WriteOut(in, count, f.position, where);
    f.position += count;
    return;
  }
  if (!f.writeBuffer) f.writeBuffer = NewBuffer(WriteBufferSize, where);
  while (count > 0) {
    if (f.writeLength == 0) f.writeStart = f.position;
    uint32_t room = WriteBufferSize - f.writeLength;
    uint32_t n = count < room ? count : room;
    std::memcpy(f.writeBuffer.get() + f.writeLength, in, n);
    f.writeLength += n;
    f.position += n;
    in += n;
    count -= n;
    if (f.writeLength == WriteBufferSize) f.FlushWrites(where);
  }
}

uint64_t File::Size(Place where) {
  Impl& f = OpenOrFail(where);
  f.FlushWrites(where);
  struct stat info {};
  if (::fstat(f.fd, &info) != 0)
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  return static_cast<uint64_t>(info.st_size);
}

void File::Close(Place where) {
  Impl& f = OpenOrFail(where);
  f.FlushWrites(where);
  int fd = f.fd;
  f.fd = -1;
  f.readLength = 0;
  f.Unmap();
  if (::close(fd) != 0 && errno != EINTR) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
  }
}

void File::Flush(Place where) { OpenOrFail(where).FlushWrites(where); }

void File::Truncate(Place where) {
  Impl& f = OpenOrFail(where);
  f.FlushWrites(where);
  f.readLength = 0;
  f.Unmap();
  if (RetryInterrupted([&] { return ::ftruncate(f.fd, 0); }) != 0)
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
}

bool File::IsRegular() const { return IsOpen() && impl_->regular; }

const std::string& File::ResolvedName() const {
  static const std::string none;
  return impl_ ? impl_->name : none;
}

FileIdentity File::Identity() const { return impl_ ? impl_->identity : FileIdentity{}; }

}  // namespace quilvex::platform
