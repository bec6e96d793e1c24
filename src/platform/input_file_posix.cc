// The inputs of a sort over POSIX descriptors: the open that records an input's identity and
// the stamp of its bytes, the check at its close, and its mapping. A regular input that is read
// in random order again and again (the records fetched in key order at the end of a sort) is
// mapped into memory once, read-only, and then read by copying from the mapping; when the
// mapping cannot be made (an address-space limit, say) the reads simply stay with pread. An
// input whose records are read in order first can be mapped at the start of that reading, so
// that one mapping serves both. Only inputs are mapped, only over their recorded size, and only
// under the guard that turns a fault on a page the file lost into the failure report.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_state_posix.h"
#include "platform/interrupted.h"
#include "platform/mapped_input_guard.h"
#include "platform/name_lookup.h"
#include "platform/standard_input_posix.h"

namespace quilvex::platform {

namespace {

constexpr uint32_t JumpsBeforeMapping = 64;           // random reads before the file is mapped
constexpr uint64_t MappingLimit = uint64_t(1) << 48;  // inputs are below 256 TiB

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

// An open for writing refused because this user may not write the file (another user's file,
// a read-only mount, a running program), not because the file is not there.
bool WriteAccessRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// The read-only mapping of an input over its recorded size, made once, under the guard.
struct InputMapping {
  const char* view = nullptr;  // the first `length` bytes of the input
  uint64_t length = 0;
  uint32_t jumps = 0;
  bool tried = false;

  void Release() {
    if (view) {
      ReleaseMappedInput(view);
      ::munmap(const_cast<char*>(view), length);
    }
    *this = InputMapping{};
  }

  // Maps the input over `size` bytes, once; without the mapping reads stay with pread.
  void Make(const OpenDescriptor& file, uint64_t size) {
    if (tried || !file.regular) return;
    tried = true;
    if (size == 0 || size >= MappingLimit) return;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.fd, 0);
    if (mapped == MAP_FAILED) return;
    // Records fetched in key order land anywhere in the input, and each page they touch costs
    // a page-table walk: pages read in from the disk from here on come in large pieces, which
    // the kernel can map with one translation each. (Only a hint: nothing changes when the
    // kernel declines it.)
    ::madvise(mapped, size, MADV_HUGEPAGE);
    // Populated at once: mapping the pages in one sweep is far cheaper than one fault per
    // record. (A failure here only leaves the faults to the reads; the guard is not armed yet,
    // as mapped_input_guard.h wants of a system call on the mapping.)
    ::madvise(mapped, size, MADV_POPULATE_READ);
    if (!GuardMappedInput(mapped, size)) {
      ::munmap(mapped, size);
      return;
    }
    view = static_cast<const char*>(mapped);
    length = size;
  }
};

// The byte source of an input: its recorded size, checked (KnownBytes), and its mapping once it
// has one, made after enough reads in random order.
struct RecordedInput {
  const OpenDescriptor& file;
  InputMapping& mapping;
  uint64_t size;

  static constexpr bool CheckedReads = true;
  uint64_t Limit() const { return size; }
  // A copy in user space, the rule of mapped_input_guard.h.
  bool CopyMapped(uint64_t at, char* out, uint32_t count, uint64_t lastReadEnd) const {
    if (!mapping.view || at + count > mapping.length) return false;
    if (at == lastReadEnd) PrefetchAhead(mapping.view, at + count, mapping.length);
    std::memcpy(out, mapping.view + at, count);
    return true;
  }
  void OnJump() {
    if (mapping.tried || !file.regular || ++mapping.jumps < JumpsBeforeMapping) return;
    mapping.Make(file, size);
  }
};

}  // namespace

// An input is read and never written: a descriptor, the read buffer and the mapping.
struct InputFile::Impl : ReadingFile {
  InputMapping mapping;

  ~Impl() {
    mapping.Release();
    if (file.IsOpen()) ::close(file.fd);
  }
};

InputFile::InputFile() : impl_(std::make_unique<Impl>()) {}
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;

bool InputFile::IsOpen() const { return impl_ && impl_->file.IsOpen(); }

bool InputFile::IsRegular() const { return IsOpen() && impl_->file.regular; }

const std::string& InputFile::ResolvedName() const {
  static const std::string none;
  return impl_ ? impl_->file.name : none;
}

InputFile::Impl& InputFile::OpenOrFail(const Place& where) {
  if (!IsOpen()) ReportFailure(FailureFileNotOpen, where);
  return *impl_;
}

InputFile::Impl& InputFile::Reset() {
  if (IsOpen()) CloseUnchecked(Place::current());
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->Forget();
  return *impl_;
}

void InputFile::CloseUnchecked(const Place& where) {
  Impl& f = OpenOrFail(where);
  f.reads.length = 0;
  f.mapping.Release();
  f.file.Close(where);
}

bool InputFile::OpenReadWrite(const std::string& name, Place where) {
  Impl& f = Reset();
  const std::string resolved = ResolveFileName(name);
  if (!WritableFileMode(resolved)) return false;
  int fd = OpenName(resolved.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && WriteAccessRefused(errno)) {
    // A file that has a write bit but that this user may not write is read, never written:
    // opened for reading only, without waiting for a writer when it is a FIFO (which is no
    // input: the caller refuses it).
    fd = OpenName(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return Adopt(f, fd, resolved, where);
}

bool InputFile::OpenStandardInput(const std::string& name, Place where) {
  Impl& f = Reset();
  const int source = StandardInputFileDescriptor();
  if (source < 0) {
    RefuseOpen(errno);
    return false;
  }
  // A descriptor of its own (never 0, 1 or 2), read by position, so the position of
  // descriptor 0 neither matters nor moves.
  const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0 && source == STDIN_FILENO) {
    // The file there keeps the rules of a named input: no read-only attribute, and it must be
    // readable. (The copy is the run's own, whatever mode the file creation mask left it.)
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd, &info) != 0) {
      refusal = errno;
    } else if (ReadOnlyAttribute(info)) {
      refusal = EACCES;
    } else if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
      refusal = EBADF;
    }
    if (refusal != 0) {
      ::close(fd);
      RefuseOpen(refusal);
      return false;
    }
  }
  if (!Adopt(f, fd, name, where)) return false;
  NoteStandardInputTaken();
  return true;
}

bool InputFile::Adopt(Impl& f, int fd, const std::string& name, const Place& where) {
  if (!f.file.Take(fd, name)) return false;
  identity_ = f.file.identity;
  recordedSize_ = f.file.sizeAtOpen;
  if (f.file.regular) {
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

uint64_t InputFile::Position() const { return impl_ ? impl_->position : 0; }

uint32_t InputFile::Read(void* buffer, uint32_t count, Place where) {
  Impl& f = OpenOrFail(where);
  RecordedInput source{f.file, f.mapping, recordedSize_};
  const uint32_t n = ReadBuffered(f.file, f.reads, source, f.position, buffer, count, where);
  f.position += n;
  return n;
}

uint32_t InputFile::ReadAt(uint64_t offset, void* buffer, uint32_t count, Place where) {
  Impl& f = OpenOrFail(where);
  RecordedInput source{f.file, f.mapping, recordedSize_};
  return ReadBuffered(f.file, f.reads, source, offset, buffer, count, where);
}

// Prefetch hints only, which never fault (mapped_input_guard.h).
void InputFile::WillRead(uint64_t offset, uint32_t count) const {
  if (!impl_ || !impl_->mapping.view || count == 0) return;
  const uint64_t end = offset + count;
  if (end > impl_->mapping.length) return;
  constexpr uint32_t line = 64;
  const char* first = impl_->mapping.view + offset;
  const char* last = impl_->mapping.view + end - 1;
  for (const char* p = first; p <= last; p += line) __builtin_prefetch(p);
  __builtin_prefetch(last);
}

void InputFile::ReadThroughMapping(Place where) {
  Impl& f = OpenOrFail(where);
  // Under an address-space limit the key buffers were sized from what the limit left: a
  // mapping taken after that could leave too little for the rest of the run.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  f.mapping.Make(f.file, recordedSize_);
}

const uint8_t* InputFile::MappedBytes(uint64_t offset, uint32_t count) const {
  const Impl* f = impl_.get();
  if (!f || !f->mapping.view || offset + count > f->mapping.length) return nullptr;
  // A piece this large would be written straight from the mapping by the kernel, and a page
  // lost under it would be a failed write instead of the fault the guard reports as lost
  // input bytes: such pieces are read as usual (the rule of mapped_input_guard.h).
  if (count >= WriteBufferSize / 2) return nullptr;
  return reinterpret_cast<const uint8_t*>(f->mapping.view + offset);
}

// Read's way through the mapping (ReadBuffered with CopyMapped) without the copy.
uint32_t InputFile::PassMapped(uint32_t count, Place where) {
  Impl& f = OpenOrFail(where);
  if (!f.mapping.view) return 0;
  const uint64_t at = f.position;
  if (at >= recordedSize_) return 0;
  if (recordedSize_ - at < count) count = static_cast<uint32_t>(recordedSize_ - at);
  if (at == f.reads.lastReadEnd) PrefetchAhead(f.mapping.view, at + count, f.mapping.length);
  f.reads.lastReadEnd = at + count;
  f.position += count;
  return count;
}

void InputFile::Close(Place where) {
  Impl& f = OpenOrFail(where);
  struct stat info {};
  if (::fstat(f.file.fd, &info) != 0) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Read), where);
  }
  // Bytes lost under a mapping within its last page read as zeros without a fault, and bytes
  // written in place read as the new ones, in the old records' places: the stamp of the open
  // descriptor tells (the run itself never writes to an input). The file the run holds open
  // keeps its bytes when its name is renamed over or unlinked, linked, chmod'ed or chown'ed.
  if (BytesMayHaveChanged(f.file.bytesAtOpen, BytesStampOf(info))) {
    ReportFailure(FailureShortRead, where);
  }
  CloseUnchecked(where);
}

}  // namespace quilvex::platform
