// The run files over POSIX descriptors: created and written once, opened again only when the
// name still holds the very file written, unchanged, and checked again before they are emptied.
// A run file is a buffered file (file_state_posix.h); read back, its bytes are the ones written
// (KnownBytes): a read that ends before them is failure 100.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_state_posix.h"
#include "platform/page_writeout_posix.h"
#include "platform/writeback_budget_posix.h"

namespace quilvex::platform {

// The pages a file read for good frees behind its reads (FreeCacheBehindReads) go in steps of
// this many bytes.
inline constexpr uint64_t CacheFreeingStep = uint64_t{256} << 10;

struct RunFile::Impl : BufferedFile {};

RunFile::RunFile() : impl_(std::make_unique<Impl>()) {}
RunFile::~RunFile() = default;
RunFile::RunFile(RunFile&&) noexcept = default;
RunFile& RunFile::operator=(RunFile&&) noexcept = default;

bool RunFile::IsOpen() const { return impl_ && impl_->file.IsOpen(); }

FileIdentity RunFile::Identity() const { return impl_ ? impl_->file.identity : FileIdentity{}; }

RunFile::Impl& RunFile::OpenOrFail(const Place& where) {
  if (!IsOpen()) ReportFailure(FailureFileNotOpen, where);
  return *impl_;
}

RunFile::Impl& RunFile::Reset() {
  if (IsOpen()) impl_->Close(Place::current());
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->Forget();
  writing_ = false;
  readUnchecked_ = false;
  freeBehind_ = false;
  counted_ = writtenOut_ = 0;
  nextCount_ = UnwrittenCountStep;
  return *impl_;
}

Creation RunFile::Create(const std::string& name, std::span<const FileIdentity> protectedFiles) {
  Impl& f = Reset();
  written_ = 0;
  read_ = FileStamp{};
  const Creation result = CreateOwnFile(f.file, name, protectedFiles);
  if (result != Creation::Created) return result;
  writing_ = true;
  return result;
}

Creation RunFile::CreateNew(const std::string& name) {
  Impl& f = Reset();
  written_ = 0;
  read_ = FileStamp{};
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!f.file.Take(OpenName(name.c_str(), flags, 0600), name)) return Creation::Refused;
  writing_ = true;
  return Creation::Created;
}

void RunFile::HoldWriteBuffer(std::unique_ptr<char[]> buffer) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->writes.bytes = std::move(buffer);
}

void RunFile::Discard() {
  ForgetUnwritten(counted_ - writtenOut_);
  counted_ = writtenOut_ = 0;
  writing_ = false;
  readUnchecked_ = false;
  freeBehind_ = false;
  if (!IsOpen()) return;
  impl_->Forget();  // nothing buffered is written
  impl_->file.Abandon();
}

void RunFile::Write(const void* buffer, uint32_t count, Place where) {
  if (!impl_ || !impl_->WriteQuickly(buffer, count)) OpenOrFail(where).Write(buffer, count, where);
  written_ += count;
  if (written_ >= nextCount_) CountWrites(Counting::OnTheWay);
}

void RunFile::CountWrites(Counting when) {
  // What the kernel holds of the file: everything but what the write buffer holds. Over the
  // budget, the bytes written last go out: every other byte of the run files is read sooner.
  const uint64_t handed = written_ - impl_->writes.length;
  const bool over = CountUnwritten(handed - counted_);
  counted_ = handed;
  if (over && (when == Counting::AtTheClose || handed - writtenOut_ >= UnwrittenCountStep)) {
    StartWritingOut(impl_->file.fd, writtenOut_, handed - writtenOut_);
    writtenOut_ = handed;
  }
  nextCount_ = written_ + UnwrittenCountStep;
}

bool RunFile::OpenWritten(const std::string& name, const FileStamp& stamp) {
  Impl& f = Reset();
  // Exactly as named, never through a link; read-write so that it can be emptied once merged.
  if (!f.file.Take(OpenName(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC), name)) return false;
  int refusal = 0;
  if (!f.file.regular || f.file.identity != stamp.identity) {
    refusal = NotTheRunsOwnFile;
  } else if (f.file.sizeAtOpen != stamp.size || f.file.changeTimeAtOpen != stamp.changeTime) {
    refusal = FailureShortRead;  // cut, grown or written to: not the keys this run wrote
  }
  if (refusal != 0) {
    f.file.Abandon();
    RecordOpenFailure(refusal);
    return false;
  }
  read_ = stamp;
  readUnchecked_ = true;
  return true;
}

uint32_t RunFile::Read(void* buffer, uint32_t count, Place where) {
  KnownBytes written{read_.size};
  Impl& f = OpenOrFail(where);
  const uint32_t got = f.Read(written, buffer, count, where);
  // Every byte before the position has been read into the caller's buffers: its pages are
  // freed here, in steps.
  for (; freeBehind_ && f.position >= freedTo_ + CacheFreeingStep; freedTo_ += CacheFreeingStep)
    FreePagesWrittenOut(f.file.fd, freedTo_, CacheFreeingStep);
  return got;
}

void RunFile::FreeCacheBehindReads() {
  freeBehind_ = IsOpen();
  freedTo_ = 0;
}

void RunFile::CheckUnchanged(const Place& where) {
  Impl& f = OpenOrFail(where);
  readUnchecked_ = false;
  struct stat info {};
  if (::fstat(f.file.fd, &info) != 0) {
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
  OpenOrFail(where).Truncate(where);
  ForgetReadBack();
}

void RunFile::ForgetReadBack() {
  ForgetUnwritten(read_.unwritten);
  read_.unwritten = 0;
}

FileStamp RunFile::Close(Place where) {
  FileStamp stamp;
  if (writing_) {
    // The stamp is taken after the last write, which is the run's own: from here on nobody
    // writes to the file.
    Impl& f = OpenOrFail(where);
    f.Flush(where);
    struct stat info {};
    if (::fstat(f.file.fd, &info) != 0) {
      ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
    }
    CountWrites(Counting::AtTheClose);
    stamp.identity = f.file.identity;
    stamp.size = written_;
    stamp.changeTime = ChangeTimeOf(info);
    stamp.unwritten = counted_ - writtenOut_;  // the stamp carries them from here
    counted_ = writtenOut_ = 0;
  } else if (readUnchecked_) {
    CheckUnchanged(where);
  }
  OpenOrFail(where).Close(where);
  writing_ = false;
  return stamp;
}

}  // namespace quilvex::platform
