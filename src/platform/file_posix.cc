// Data files over POSIX descriptors. Each open file has a read buffer, refilled with one pread
// at the current position whenever a read is not wholly inside it (so a random-access fetch
// costs at most one system call). A read that continues at or a little past where the last one
// ended fills the whole buffer; a read after a jump fetches only a small block, so fetching records
// in random order does not copy 64 KiB per record. Each file also has a write buffer of contiguous
// bytes, written out with pwrite when it is full and before anything that must see the file's
// bytes. A seek only records the position. Devices, FIFOs and terminals are read and written in
// sequence. A regular file that is read in random order again and again (the records fetched in key
// order at the end of a sort) is mapped into memory once, read-only, and then read by copying
// from the mapping; when the mapping cannot be made (an address-space limit, say) the reads
// simply stay with pread. An input whose records are read in order first can be mapped at the
// start of that reading, so that one mapping serves both. Only inputs are mapped, only over
// their recorded size, and only under the guard that turns a fault on a page the file lost into
// the failure report.
//
// Inputs and run files read back have a read limit: reads stop there, and a read that comes
// back shorter than the bytes below the limit means the file lost them, which is failure 100.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/console.h"
#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_buffers.h"
#include "platform/interrupted.h"
#include "platform/mapped_input_guard.h"
#include "platform/memory.h"
#include "platform/name_lookup.h"

namespace quilvex::platform {

namespace {

constexpr uint32_t ReadBufferSize = FileBufferSize;
constexpr uint32_t WriteBufferSize = FileBufferSize;
constexpr uint32_t RandomReadBlock = 4096;            // read-ahead after a jump
constexpr uint32_t JumpsBeforeMapping = 64;           // random reads before the file is mapped
constexpr uint64_t MappingLimit = uint64_t(1) << 48;  // inputs are below 256 TiB
constexpr uint64_t NoReadLimit = ~uint64_t(0);
// The failure number of a name that no longer holds the run's own file (a link, another
// file): "access denied", as for a link that O_NOFOLLOW refuses.
constexpr int NotTheRunsOwnFile = 5;

int lastOpenFailure = 0;

void RefuseOpen(int error) { lastOpenFailure = FailureNumberForErrno(error, IoDirection::Other); }

FileIdentity IdentityOf(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// The inode's change time in nanoseconds.
int64_t ChangeTimeOf(const struct stat& info) {
  return static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

// An open for writing refused because this user may not write the file (another user's file,
// a read-only mount, a running program), not because the file is not there.
bool WriteAccessRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

bool IsOneOf(const FileIdentity& identity, std::span<const FileIdentity> files) {
  for (const FileIdentity& file : files) {
    if (file == identity) return true;
  }
  return false;
}

// Opens a name; -1 with errno on failure. Every open of a data file goes through here. An open
// that a break interrupted (a FIFO waits for its other end) is tried again; outside the break
// guard the break ends the run first ("^C", 255).
int OpenName(const char* name, int flags, mode_t mode = 0) {
  return RetryInterrupted([&] { return ::open(name, flags, mode); }, [] { ConsoleActOnBreak(); });
}

// A file that grants no write permission at all carries the read-only attribute.
bool ReadOnlyAttribute(const struct stat& info) { return (info.st_mode & 0222) == 0; }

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

struct File::Impl {
  int fd = -1;
  std::string name;
  bool regular = false;
  bool positioned = false;  // pread/pwrite at the position (regular files, block devices)
  uint64_t position = 0;
  FileIdentity identity;  // from the open
  uint64_t sizeAtOpen = 0;
  int64_t changeTimeAtOpen = 0;
  bool readOnlyAttribute = false;

  // Inputs and run files read back: no read goes past readLimit, and a read that ends before
  // it is failure 100. Only inputs are mapped.
  uint64_t readLimit = NoReadLimit;
  bool checkedReads = false;
  bool mayMap = false;

  std::unique_ptr<char[]> readBuffer;
  uint64_t readStart = 0;
  uint32_t readLength = 0;   // 0: nothing buffered
  uint64_t lastReadEnd = 0;  // where the last read ended: a read from here is sequential

  std::unique_ptr<char[]> writeBuffer;
  uint64_t writeStart = 0;
  uint32_t writeLength = 0;

  const char* mapping = nullptr;  // read-only view of the first mappingLength bytes
  uint64_t mappingLength = 0;
  uint32_t jumps = 0;
  bool mappingTried = false;

  ~Impl() {
    Unmap();
    if (fd < 0) return;
    FlushWrites(Place::current());
    ::close(fd);
  }

  void Unmap() {
    if (mapping) {
      ReleaseMappedInput(mapping);
      ::munmap(const_cast<char*>(mapping), mappingLength);
    }
    mapping = nullptr;
    mappingLength = 0;
    jumps = 0;
    mappingTried = false;
  }

  // Maps an input over its recorded size once it has been read in random order often enough.
  void ConsiderMapping() {
    if (mappingTried || !regular || !mayMap || ++jumps < JumpsBeforeMapping) return;
    Map();
  }

  // Maps an input over its recorded size, once; without the mapping reads stay with pread.
  void Map() {
    if (mappingTried || !regular || !mayMap) return;
    mappingTried = true;
    const uint64_t length = readLimit;
    if (length == 0 || length >= MappingLimit) return;
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return;
    // Records fetched in key order land anywhere in the input, and each page they touch costs
    // a page-table walk: pages read in from the disk from here on come in large pieces, which
    // the kernel can map with one translation each. (Only a hint: nothing changes when the
    // kernel declines it.)
    ::madvise(view, length, MADV_HUGEPAGE);
    // Populated at once: mapping the pages in one sweep is far cheaper than one fault per
    // record. (A failure here only leaves the faults to the reads.)
    ::madvise(view, length, MADV_POPULATE_READ);
    if (!GuardMappedInput(view, length)) {
      ::munmap(view, length);
      return;
    }
    mapping = static_cast<const char*>(view);
    mappingLength = length;
  }

  bool Adopt(int descriptor, const std::string& resolvedName) {
    struct stat info {};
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

  void WriteOut(const char* bytes, uint32_t count, uint64_t at, const Place& where) {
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

  void FlushWrites(const Place& where) {
    if (writeLength == 0) return;
    uint32_t length = writeLength;
    writeLength = 0;  // dropped before a failure report, so the way out never writes it again
    WriteOut(writeBuffer.get(), length, writeStart, where);
  }

  // Reads until `count` bytes or the end; returns the bytes read.
  uint32_t ReadIn(char* bytes, uint32_t count, uint64_t at, uint32_t enough, const Place& where) {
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

  void DropReadOverlap(uint64_t from, uint64_t count) {
    if (readLength == 0) return;
    if (from < readStart + readLength && readStart < from + count) readLength = 0;
  }
};

File::File() : impl_(std::make_unique<Impl>()) {}
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

bool File::IsOpen() const { return impl_ && impl_->fd >= 0; }

File::Impl& File::OpenOrFail(const Place& where) {
  if (!impl_ || impl_->fd < 0) ReportFailure(FailureFileNotOpen, where);
  return *impl_;
}

bool File::OpenReadWrite(const std::string& name) {
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  std::string resolved = ResolveFileName(name);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) {
    RefuseOpen(errno);
    return false;
  }
  if (ReadOnlyAttribute(info)) {
    RefuseOpen(EACCES);
    return false;
  }
  int fd = OpenName(resolved.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    RefuseOpen(errno);
    return false;
  }
  return impl_->Adopt(fd, resolved);
}

bool File::OpenDestination(const std::string& name) {
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  std::string resolved = ResolveFileName(name);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) {
    RefuseOpen(errno);
    return false;
  }
  if (ReadOnlyAttribute(info)) {
    RefuseOpen(EACCES);
    return false;
  }
  // A FIFO opened for reading too would have the program as its own reader: a reader that
  // leaves would go unnoticed and the output would pile up in the pipe.
  const int access = S_ISFIFO(info.st_mode) ? O_WRONLY : O_RDWR;
  int fd = OpenName(resolved.c_str(), access | O_CLOEXEC);
  if (fd < 0) {
    RefuseOpen(errno);
    return false;
  }
  return impl_->Adopt(fd, resolved);
}

bool File::OpenStandardOutput(std::span<const FileIdentity> inputs) {
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    RefuseOpen(errno);
    return false;
  }
  if (!impl_->Adopt(fd, "/dev/stdout")) return false;
  Impl& f = *impl_;
  f.positioned = false;  // at the descriptor's own offset, after what is there already
  // An input open as standard output would be written to while its records are still read
  // (over them, or after them, which the input's change check then reports as failure 100):
  // it is refused before anything is written, however it is open.
  if (f.regular && IsOneOf(f.identity, inputs)) {
    f.fd = -1;
    ::close(fd);
    RefuseOpen(EACCES);
    return false;
  }
  return true;
}

bool File::Create(const std::string& name, CreateOptions options) {
  if (options.fixedTemporaryName) return CreateOwn(name, {}) == Creation::Created;
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  std::string resolved = ResolveFileName(name);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) == 0 && ReadOnlyAttribute(info)) {
    RefuseOpen(EACCES);
    return false;
  }
  int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (options.mustNotExist) flags |= O_EXCL;
  int fd = OpenName(resolved.c_str(), flags, 0666);
  if (fd < 0) {
    RefuseOpen(errno);
    return false;
  }
  return impl_->Adopt(fd, resolved);
}

Creation File::CreateOwn(const std::string& name, std::span<const FileIdentity> protectedFiles) {
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  // Opened without emptying it: what the name holds is looked at first, through the very
  // descriptor that will be written, so no swap of the name between a check and the use can
  // slip another file in.
  int fd = OpenName(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    RefuseOpen(errno);  // a planted link is never followed: ELOOP
    return Creation::Refused;
  }
  if (!impl_->Adopt(fd, name)) return Creation::Refused;
  Impl& f = *impl_;
  int refusal = 0;
  if (!f.regular) {
    refusal = EINVAL;  // a FIFO or device under the name would never hold the file
  } else if (IsOneOf(f.identity, protectedFiles)) {
    f.fd = -1;
    ::close(fd);
    return Creation::Protected;
  } else {
    if (f.readOnlyAttribute) {
      refusal = EACCES;
    } else if (f.sizeAtOpen > 0) {
      if (RetryInterrupted([&] { return ::ftruncate(fd, 0); }) != 0) refusal = errno;
      f.sizeAtOpen = 0;
    }
  }
  if (refusal != 0) {
    f.fd = -1;
    ::close(fd);
    RefuseOpen(refusal);
    return Creation::Refused;
  }
  return Creation::Created;
}

bool File::OpenRead(const std::string& name) {
  if (IsOpen()) Close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  std::string resolved = ResolveFileName(name);
  int fd = OpenName(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RefuseOpen(errno);
    return false;
  }
  return impl_->Adopt(fd, resolved);
}

void File::Seek(uint64_t offset, Place where) { OpenOrFail(where).position = offset; }

// Reads up to count bytes at `at` (never past the read limit); `where` is the caller's place.
// The buffer and the mapping keep no position of their own: Read continues at the file's
// position, ReadAt reads where it is told.
uint32_t File::ReadFrom(uint64_t at, void* buffer, uint32_t count, const Place& where) {
  Impl& f = OpenOrFail(where);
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
  const uint32_t n = ReadFrom(OpenOrFail(where).position, buffer, count, where);
  impl_->position += n;
  return n;
}

uint32_t File::ReadAt(uint64_t offset, void* buffer, uint32_t count, Place where) {
  return ReadFrom(offset, buffer, count, where);
}

void File::WillRead(uint64_t offset, uint32_t count) const {
  if (!impl_ || !impl_->mapping || count == 0) return;
  const uint64_t end = offset + count;
  if (end > impl_->mappingLength) return;
  constexpr uint32_t line = 64;
  const char* first = impl_->mapping + offset;
  const char* last = impl_->mapping + end - 1;
  for (const char* p = first; p <= last; p += line) __builtin_prefetch(p);
  __builtin_prefetch(last);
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

bool InputFile::OpenReadWrite(const std::string& name, Place where) {
  if (file_.IsOpen()) file_.Close();
  if (!file_.impl_) file_.impl_ = std::make_unique<File::Impl>();
  const std::string resolved = ResolveFileName(name);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) {
    RefuseOpen(errno);
    return false;
  }
  if (ReadOnlyAttribute(info)) {
    RefuseOpen(EACCES);
    return false;
  }
  int fd = OpenName(resolved.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && WriteAccessRefused(errno)) {
    // A file that has a write bit but that this user may not write is read, never written:
    // opened for reading only, without waiting for a writer when it is a FIFO (which is no
    // input: the caller refuses it).
    fd = OpenName(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd < 0) {
    RefuseOpen(errno);
    return false;
  }
  if (!file_.impl_->Adopt(fd, resolved)) return false;
  File::Impl& f = *file_.impl_;
  identity_ = f.identity;
  recordedSize_ = f.sizeAtOpen;
  recordedChangeTime_ = f.changeTimeAtOpen;
  f.readLimit = recordedSize_;
  f.checkedReads = true;
  f.mayMap = true;
  if (f.regular) {
    // A byte at the size recorded: the file holds more than its size says (a /proc file
    // reports 0 bytes and reads its text), and sorting the bytes its size covers would lose
    // records. (Bytes appended since the open are a write to the input: failure 100 as well.)
    char beyond = 0;
    const ssize_t n = RetryInterrupted(
        [&] { return ::pread(fd, &beyond, 1, static_cast<off_t>(recordedSize_)); });
    if (n > 0) ReportFailure(FailureShortRead, where);
    // A file that cannot even be read there (/proc/self/mem, some attribute files) is no file
    // of records: taking it as empty would report success with records missing.
    if (n < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Read), where);
  }
  return true;
}

void InputFile::ReadThroughMapping(Place where) {
  File::Impl& f = file_.OpenOrFail(where);
  // Under an address-space limit the key buffers were sized from what the limit left: a
  // mapping taken after that could leave too little for the rest of the run.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  f.Map();
}

const uint8_t* InputFile::MappedBytes(uint64_t offset, uint32_t count) const {
  const File::Impl* f = file_.impl_.get();
  if (!f || !f->mapping || offset + count > f->mappingLength) return nullptr;
  // A piece this large would be written straight from the mapping by the kernel, and a page
  // lost under it would be a failed write instead of the fault the guard reports as lost
  // input bytes: such pieces are read as usual.
  if (count >= WriteBufferSize / 2) return nullptr;
  return reinterpret_cast<const uint8_t*>(f->mapping + offset);
}

void InputFile::Close(Place where) {
  File::Impl& f = file_.OpenOrFail(where);
  struct stat info {};
  if (::fstat(f.fd, &info) != 0) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Read), where);
  }
  // Bytes lost under a mapping within its last page read as zeros without a fault, and bytes
  // written in place read as the new ones, in the old records' places: the size and the change
  // time tell. (The run itself never writes to an input, so the change time at the open stays.)
  if (static_cast<uint64_t>(info.st_size) != recordedSize_ ||
      ChangeTimeOf(info) != recordedChangeTime_) {
    ReportFailure(FailureShortRead, where);
  }
  file_.Close(where);
}

Creation RunFile::Create(const std::string& name, std::span<const FileIdentity> protectedFiles,
                         FileStamp& stamp) {
  stamp_ = nullptr;
  written_ = 0;
  readUnchecked_ = false;
  const Creation result = file_.CreateOwn(name, protectedFiles);
  if (result != Creation::Created) return result;
  stamp = FileStamp{file_.Identity(), 0};
  stamp_ = &stamp;
  return result;
}

void RunFile::Write(const void* buffer, uint32_t count, Place where) {
  file_.Write(buffer, count, where);
  written_ += count;
}

bool RunFile::OpenWritten(const std::string& name, const FileStamp& stamp) {
  if (file_.IsOpen()) file_.Close();
  if (!file_.impl_) file_.impl_ = std::make_unique<File::Impl>();
  stamp_ = nullptr;
  readUnchecked_ = false;
  // Exactly as named, never through a link; read-write so that it can be emptied once merged.
  int fd = OpenName(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    RefuseOpen(errno);
    return false;
  }
  if (!file_.impl_->Adopt(fd, name)) return false;
  File::Impl& f = *file_.impl_;
  int refusal = 0;
  if (!f.regular || f.identity != stamp.identity) {
    refusal = NotTheRunsOwnFile;
  } else if (f.sizeAtOpen != stamp.size || f.changeTimeAtOpen != stamp.changeTime) {
    refusal = FailureShortRead;  // cut, grown or written to: not the keys this run wrote
  }
  if (refusal != 0) {
    f.fd = -1;
    ::close(fd);
    lastOpenFailure = refusal;
    return false;
  }
  f.readLimit = stamp.size;
  f.checkedReads = true;
  read_ = stamp;
  readUnchecked_ = true;
  return true;
}

uint32_t RunFile::Read(void* buffer, uint32_t count, Place where) {
  return file_.Read(buffer, count, where);
}

void RunFile::CheckUnchanged(const Place& where) {
  File::Impl& f = file_.OpenOrFail(where);
  readUnchecked_ = false;
  struct stat info {};
  if (::fstat(f.fd, &info) != 0) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Read), where);
  }
  // Keys written into the file while it was read back (by a run that did not wait for this
  // one, say) may have been merged in place of this run's own.
  if (static_cast<uint64_t>(info.st_size) != read_.size || ChangeTimeOf(info) != read_.changeTime) {
    ReportFailure(FailureShortRead, where);
  }
}

void RunFile::Truncate(Place where) {
  if (readUnchecked_) CheckUnchanged(where);
  file_.Truncate(where);
}

void RunFile::Close(Place where) {
  if (stamp_) {
    // The stamp is taken after the last write, which is the run's own: from here on nobody
    // writes to the file.
    file_.Flush(where);
    struct stat info {};
    if (::fstat(file_.OpenOrFail(where).fd, &info) != 0) {
      ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
    }
    stamp_->size = written_;
    stamp_->changeTime = ChangeTimeOf(info);
  } else if (readUnchecked_) {
    CheckUnchanged(where);
  }
  file_.Close(where);
  stamp_ = nullptr;
}

int LastOpenFailure() { return lastOpenFailure; }

void EraseFile(const std::string& name, Place where) {
  if (::unlink(ResolveFileName(name).c_str()) != 0) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  }
}

void EraseOwnFile(const std::string& name, FileIdentity identity, Place where) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  }
  if (IdentityOf(info) != identity) ReportFailure(NotTheRunsOwnFile, where);
  if (::unlink(name.c_str()) != 0) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Other), where);
  }
}

bool NameIsDevice(const std::string& name) {
  struct stat info {};
  if (::stat(ResolveFileName(name).c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode);
}

}  // namespace quilvex::platform
