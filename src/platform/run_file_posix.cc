// The run files over POSIX descriptors: created and written once, opened again only when the
// name still holds the very file written, unchanged, and checked again before they are emptied.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_state_posix.h"

namespace quilvex::platform {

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

Creation RunFile::CreateNew(const std::string& name, FileStamp& stamp) {
  File::Impl& f = file_.Reset();
  stamp_ = nullptr;
  written_ = 0;
  readUnchecked_ = false;
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!f.Take(OpenName(name.c_str(), flags, 0600), name)) return Creation::Refused;
  stamp = FileStamp{file_.Identity(), 0};
  stamp_ = &stamp;
  return Creation::Created;
}

void RunFile::HoldWriteBuffer(std::unique_ptr<char[]> buffer) {
  file_.impl_->writeBuffer = std::move(buffer);
}

void RunFile::Discard() {
  stamp_ = nullptr;
  readUnchecked_ = false;
  if (!file_.IsOpen()) return;
  File::Impl& f = *file_.impl_;
  f.writeLength = 0;
  f.readLength = 0;
  f.Abandon();
}

void RunFile::Write(const void* buffer, uint32_t count, Place where) {
  file_.Write(buffer, count, where);
  written_ += count;
}

bool RunFile::OpenWritten(const std::string& name, const FileStamp& stamp) {
  File::Impl& f = file_.Reset();
  stamp_ = nullptr;
  readUnchecked_ = false;
  // Exactly as named, never through a link; read-write so that it can be emptied once merged.
  if (!f.Take(OpenName(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC), name)) return false;
  int refusal = 0;
  if (!f.regular || f.identity != stamp.identity) {
    refusal = NotTheRunsOwnFile;
  } else if (f.sizeAtOpen != stamp.size || f.changeTimeAtOpen != stamp.changeTime) {
    refusal = FailureShortRead;  // cut, grown or written to: not the keys this run wrote
  }
  if (refusal != 0) {
    f.Abandon();
    RecordOpenFailure(refusal);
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

}  // namespace quilvex::platform
