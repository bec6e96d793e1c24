// The plain data file over a POSIX descriptor (file.h): its opens and creations, and its calls,
// each made on the buffered file that the run file shares (buffered_file_posix.cc).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_state_posix.h"
#include "platform/name_lookup.h"
#include "platform/writeback_budget_posix.h"

namespace quilvex::platform {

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

void File::BeginCountingWrites() {
  if (IsOpen() && impl_->file.regular && impl_->file.positioned) CountWritesTo(impl_->file.fd);
}

void File::EndCountingWrites() { CountWritesTo(-1); }

bool File::IsRegular() const { return IsOpen() && impl_->file.regular; }

const std::string& File::ResolvedName() const {
  static const std::string none;
  return impl_ ? impl_->file.name : none;
}

FileIdentity File::Identity() const { return impl_ ? impl_->file.identity : FileIdentity{}; }

}  // namespace quilvex::platform
