// The inputs of a sort over POSIX descriptors: the open that records an input's identity,
// size and change time, the check at its close, and its mapping. A regular input that is read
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

namespace quilvex::platform {

namespace {

constexpr uint32_t JumpsBeforeMapping = 64;           // random reads before the file is mapped
constexpr uint64_t MappingLimit = uint64_t(1) << 48;  // inputs are below 256 TiB

// An open for writing refused because this user may not write the file (another user's file,
// a read-only mount, a running program), not because the file is not there.
bool WriteAccessRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

}  // namespace

void File::Impl::Unmap() {
  if (mapping) {
    ReleaseMappedInput(mapping);
    ::munmap(const_cast<char*>(mapping), mappingLength);
  }
  mapping = nullptr;
  mappingLength = 0;
  jumps = 0;
  mappingTried = false;
}

void File::Impl::ConsiderMapping() {
  if (mappingTried || !regular || !mayMap || ++jumps < JumpsBeforeMapping) return;
  Map();
}

void File::Impl::Map() {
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

bool InputFile::OpenReadWrite(const std::string& name, Place where) {
  File::Impl& f = file_.Reset();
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
  if (!f.Take(fd, resolved)) return false;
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

}  // namespace quilvex::platform
