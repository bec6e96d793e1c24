// The destination over POSIX: standard output told by the identity of descriptor 1, the entry of
// an existing destination found with realpath and confirmed through its open directory, and its
// replacement with renameat relative to that directory (or a hidden copy made there, which
// every way out removes until it is in place). The first file of a pair is put in place with
// renameat2's exchange, or a hard link to the old file where there is no exchange, so that the
// old destination can be put back until the pair is complete.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string_view>

#include "platform/console.h"
#include "platform/copy_beside_posix.h"
#include "platform/destination.h"
#include "platform/disk_flush_posix.h"
#include "platform/ending_signals.h"
#include "platform/failure_report.h"
#include "platform/file_facts_posix.h"
#include "platform/hidden_copy.h"
#include "platform/interrupted.h"
#include "platform/name_lookup.h"

namespace quilvex::platform {

namespace {

int Failure(int error) { return FailureNumberForErrno(error, IoDirection::Other); }

// /dev itself and everything in /proc: by their canonical paths, and by their file systems, so
// that the same /dev or /proc reached through a bind mount is known too. (The file systems
// mounted below /dev, such as /dev/shm, are not /dev; where /dev is no file system of its own,
// only its path tells.)
bool IsSystemDirectory(const std::string& path) {
  if (path == "/dev" || path == "/proc" || path.starts_with("/proc/")) return true;
  struct statfs system {};
  if (::statfs(path.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) return true;
  struct stat directory {
  }, devices{}, root{};
  return ::stat(path.c_str(), &directory) == 0 && ::stat("/dev", &devices) == 0 &&
         ::stat("/", &root) == 0 && devices.st_dev != root.st_dev &&
         directory.st_dev == devices.st_dev;
}

// The canonical path of an existing name, through every link; empty with errno when there is
// none.
std::string RealPath(const std::string& name) {
  char* real = ::realpath(name.c_str(), nullptr);
  if (!real) return std::string();
  std::string path = real;
  ::free(real);
  return path;
}

int OpenRetrying(int directory, const char* name, int flags, mode_t mode = 0) {
  return RetryInterrupted([&] { return ::openat(directory, name, flags, mode); },
                          [] { ConsoleActOnBreak(); });
}

// The temporary output opened again: its descriptor, or -1 and the failure number why not.
struct OwnFileOpening {
  int fd = -1;
  int failure = 0;
};

// Opens the temporary output again through its exact name, only when it is still the run's own
// file.
OwnFileOpening OpenOwnFile(const std::string& name, FileIdentity identity) {
  const int fd = OpenRetrying(AT_FDCWD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {-1, Failure(errno)};
  struct stat info {};
  int failure = 0;
  if (::fstat(fd, &info) != 0) {
    failure = Failure(errno);
  } else if (!S_ISREG(info.st_mode) || IdentityOf(info) != identity) {
    failure = NotTheRunsOwnFile;
  } else {
    return {fd, 0};
  }
  ::close(fd);
  return {-1, failure};
}

// True while the name still holds the file of that identity (checked right before it is
// renamed or removed).
bool NameHolds(const std::string& name, FileIdentity identity) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0 && IdentityOf(info) == identity;
}

// False when the entry of the directory is seen to hold another file than the run's own of that
// identity (checked right after the rename: a file swapped under the temporary name in the
// moment before it is never reported as the sorted output). An entry that cannot be looked at
// says nothing against the rename that has just succeeded.
bool EntryHolds(int directory, const std::string& entry, FileIdentity identity) {
  struct stat placed {};
  if (::fstatat(directory, entry.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0) return true;
  return IdentityOf(placed) == identity;
}

// ---- the copy across file systems, a hidden copy beside the entry -------------------------

// Copies all bytes of `in` to `out` from the start, with sendfile where the kernel has it.
CopyOutcome CopyBytes(int in, int out) {
  off_t offset = 0;
  for (;;) {
    const ssize_t n = RetryInterrupted([&] { return ::sendfile(out, in, &offset, 1 << 30); });
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // no sendfile here: read and write
    if (n < 0) return {errno, IoDirection::Write};
    if (n == 0) return {};
  }
  char buffer[16384];
  return CopyRemainingBytes(in, out, offset, buffer);
}

// Copies the open file `in` to a new hidden copy in `directory`, synced, with the permission
// bits `bits`. Returns the copy (listed, so that every way out removes it), or NoHiddenCopy
// with the failure's errno (the copy removed).
CopyMadeBeside MakeCopyAcross(int in, int directory, mode_t bits) {
  const CopyMadeBeside made = MakeCopyBeside(in, directory, 0600, CopyBytes);
  if (made.copy == NoHiddenCopy) return made;
  int error = ::fchmod(HiddenCopyDescriptor(made.copy), bits) == 0 ? 0 : errno;
  if (const int closed = CloseHiddenCopy(made.copy); error == 0) error = closed;
  if (error == 0) return made;
  RemoveHiddenCopy(made.copy);
  return {NoHiddenCopy, {error, IoDirection::Write}};
}

// Copies the open file `in` to a hidden copy in `directory`, then renames that over `entry`.
// Returns 0 or errno; on failure the copy is removed and the entry is untouched.
int CopyOver(int in, int directory, const std::string& entry, mode_t bits) {
  const CopyMadeBeside made = MakeCopyAcross(in, directory, bits);
  if (made.copy == NoHiddenCopy) return made.failure.error;
  const int copy = made.copy;
  int error = 0;
  const FileIdentity identity = HiddenCopyIdentity(copy);
  HoldEndingSignals();
  if (::renameat(directory, HiddenCopyName(copy), directory, entry.c_str()) != 0) error = errno;
  if (error != 0) {
    RemoveHiddenCopy(copy);
  } else {
    ForgetHiddenCopy(copy);
  }
  LetEndingSignalsGo();
  // The copy itself must be what now stands under the entry, not a file swapped in its place.
  if (error == 0 && !EntryHolds(directory, entry, identity)) error = EACCES;
  return error;
}

// The identity of what stands under `name` of `directory` (a link not followed); none when
// nothing does.
FileIdentity IdentityAt(int directory, const std::string& name) {
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FileIdentity{};
  return IdentityOf(info);
}

// Errors of an exchange that this file system (or kernel) cannot make.
bool ExchangeRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

}  // namespace

bool NamesStandardOutput(const std::string& name) {
  struct stat named {
  }, output{};
  if (::stat(ResolveFileName(name).c_str(), &named) != 0) return false;
  if (::fstat(STDOUT_FILENO, &output) != 0) return false;
  if (IdentityOf(named) != IdentityOf(output)) return false;
  return S_ISREG(output.st_mode) || S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode) ||
         ::isatty(STDOUT_FILENO) == 1;
}

bool NameInSystemDirectory(const std::string& name) {
  const std::string directory = RealPath(DirectoryPart(ResolveFileName(name)));
  return !directory.empty() && IsSystemDirectory(directory);
}

DestinationEntry::~DestinationEntry() {
  if (file_ >= 0) ::close(file_);
  if (directory_ >= 0) ::close(directory_);
}

void DestinationEntry::Find(const std::string& name, FileIdentity identity,
                            std::source_location where) {
  // Links are followed by their texts; a link whose text names no file (a deleted file, a file
  // outside the root) ends here.
  const std::string path = RealPath(name);
  if (path.empty()) ReportFailure(Failure(errno), where);
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  entry_ = path.substr(slash + 1);
  if (IsSystemDirectory(directory)) ReportFailure(NotTheRunsOwnFile, where);
  directory_ = OpenRetrying(AT_FDCWD, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0) ReportFailure(Failure(errno), where);
  // The entry must hold the destination itself: a text that names another file (a file that
  // took a deleted one's name, a path seen from another root) is no name of it.
  file_ = OpenRetrying(directory_, entry_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file_ < 0) ReportFailure(Failure(errno), where);
  struct stat info {};
  if (::fstat(file_, &info) != 0) ReportFailure(Failure(errno), where);
  if (!S_ISREG(info.st_mode) || IdentityOf(info) != identity) {
    ReportFailure(Failure(ENOENT), where);
  }
}

void DestinationEntry::Replace(const std::string& temporary, FileIdentity temporaryIdentity,
                               std::source_location where) {
  ReplaceEntry(temporary, temporaryIdentity, Replacement::Plain, where);
}

void DestinationEntry::ReplaceKeepingOld(const std::string& temporary,
                                         FileIdentity temporaryIdentity,
                                         std::source_location where) {
  ReplaceEntry(temporary, temporaryIdentity, Replacement::KeepingOld, where);
}

void DestinationEntry::ReplaceEntry(const std::string& temporary, FileIdentity temporaryIdentity,
                                    Replacement replacement, std::source_location where) {
  struct stat destination {};
  if (::fstat(file_, &destination) != 0) ReportFailure(Failure(errno), where);
  const mode_t bits = destination.st_mode & 07777;
  const OwnFileOpening opened = OpenOwnFile(temporary, temporaryIdentity);
  if (opened.fd < 0) ReportFailure(opened.failure, where);
  const int own = opened.fd;
  if (::fchmod(own, bits) != 0) ReportFailure(Failure(errno), where);
  if (const int error = FlushToDisk(own); error != 0) {
    ReportFailure(FailureNumberForErrno(error, IoDirection::Write), where);
  }
  if (!NameHolds(temporary, temporaryIdentity)) ReportFailure(NotTheRunsOwnFile, where);
  temporary_ = temporary;
  temporaryIdentity_ = temporaryIdentity;
  int error = 0;
  if (replacement == Replacement::KeepingOld) {
    HoldEndingSignals();  // let go by the caller once the pair is in place
    error = PutInPlaceKeepingOld(AT_FDCWD, temporary.c_str());
  } else if (::renameat(AT_FDCWD, temporary.c_str(), directory_, entry_.c_str()) != 0) {
    error = errno;
  }
  if (error == 0) {
    if (!EntryHolds(directory_, entry_, temporaryIdentity)) ReportFailure(NotTheRunsOwnFile, where);
    ::close(own);
    return;
  }
  if (error != EXDEV) ReportFailure(Failure(error), where);
  if (replacement == Replacement::Plain) {
    if (error = CopyOver(own, directory_, entry_, bits); error != 0) {
      ReportFailure(FailureNumberForErrno(error, IoDirection::Write), where);
    }
    ::close(own);
    if (!NameHolds(temporary, temporaryIdentity)) ReportFailure(NotTheRunsOwnFile, where);
    if (::unlink(temporary.c_str()) != 0) ReportFailure(Failure(errno), where);
    return;
  }
  // Across file systems, for a pair: the copy is made with the signals free to act (they
  // remove it), then put in place keeping the old destination, the signals held again; the
  // temporary stays until the pair is settled.
  LetEndingSignalsGo();
  const CopyMadeBeside across = MakeCopyAcross(own, directory_, bits);
  acrossCopy_ = across.copy;
  if (acrossCopy_ == NoHiddenCopy)
    ReportFailure(FailureNumberForErrno(across.failure.error, IoDirection::Write), where);
  ::close(own);
  HoldEndingSignals();
  if (error = PutInPlaceKeepingOld(HiddenCopyDirectory(acrossCopy_), HiddenCopyName(acrossCopy_));
      error != 0) {
    ReportFailure(FailureNumberForErrno(error, IoDirection::Write), where);
  }
  if (!EntryHolds(directory_, entry_, HiddenCopyIdentity(acrossCopy_))) {
    ReportFailure(NotTheRunsOwnFile, where);
  }
}

int DestinationEntry::PutInPlaceKeepingOld(int from, const char* name) {
  // One step: the two names swap their files, the old destination now under `name`.
  if (::renameat2(from, name, directory_, entry_.c_str(), RENAME_EXCHANGE) == 0) {
    kept_ = Kept::Exchanged;
    keptDirectory_ = from;
    keptName_ = name;
    keptIdentity_ = IdentityAt(from, keptName_);
    return 0;
  }
  const int refused = errno;
  // An entry gone meanwhile (ENOENT) has nothing to keep: the plain rename puts the new file there.
  if (!ExchangeRefused(refused) && refused != ENOENT) return refused;
  // No exchange here: the old destination gets a second, hidden name, then the new file is
  // renamed over the entry. Where no such link can be made (no hard links on this file
  // system), the old destination cannot be kept.
  char hidden[] = ".Quilvex-XXXXXX";
  int linked = EEXIST;
  for (int attempt = 0; attempt < 100 && linked == EEXIST; ++attempt) {
    FillHiddenSuffix(hidden + sizeof hidden - 7);
    linked = ::linkat(directory_, entry_.c_str(), directory_, hidden, 0) == 0 ? 0 : errno;
  }
  if (::renameat(from, name, directory_, entry_.c_str()) != 0) {
    const int error = errno;
    if (linked == 0) ::unlinkat(directory_, hidden, 0);
    return error;
  }
  if (linked == 0) {
    kept_ = Kept::Linked;
    keptDirectory_ = directory_;
    keptName_ = hidden;
    keptIdentity_ = IdentityAt(directory_, keptName_);
  }
  return 0;
}

void DestinationEntry::PutOldBack() {
  const Kept kept = kept_;
  kept_ = Kept::Nothing;
  if (kept == Kept::Exchanged) {
    // The same swap once more: the old destination under the entry, the new file back under
    // the temporary's (or the copy's) name.
    ::renameat2(directory_, entry_.c_str(), keptDirectory_, keptName_.c_str(), RENAME_EXCHANGE);
  } else if (kept == Kept::Linked) {
    // The sorted output gets its temporary name back (where it cannot, the old destination
    // matters more), then the old destination's hidden name replaces the entry in one step.
    if (acrossCopy_ == NoHiddenCopy) {
      [[maybe_unused]] const int relinked =
          ::linkat(directory_, entry_.c_str(), AT_FDCWD, temporary_.c_str(), 0);
    }
    ::renameat(directory_, keptName_.c_str(), directory_, entry_.c_str());
  }
  if (acrossCopy_ != NoHiddenCopy) RemoveHiddenCopy(acrossCopy_);
  acrossCopy_ = NoHiddenCopy;
}

void DestinationEntry::SettleReplacement(std::source_location where) {
  const Kept kept = kept_;
  kept_ = Kept::Nothing;
  if (kept != Kept::Nothing && IdentityAt(keptDirectory_, keptName_) == keptIdentity_ &&
      ::unlinkat(keptDirectory_, keptName_.c_str(), 0) != 0) {
    // The new pair stands; the way out tries once more to remove the old file.
    const int error = errno;
    ListForRemoval(keptDirectory_, keptName_.c_str(), keptIdentity_);
    ReportFailure(Failure(error), where);
  }
  if (acrossCopy_ == NoHiddenCopy) return;
  ForgetHiddenCopy(acrossCopy_);
  acrossCopy_ = NoHiddenCopy;
  if (!NameHolds(temporary_, temporaryIdentity_)) ReportFailure(NotTheRunsOwnFile, where);
  if (::unlink(temporary_.c_str()) != 0) ReportFailure(Failure(errno), where);
}

}  // namespace quilvex::platform
