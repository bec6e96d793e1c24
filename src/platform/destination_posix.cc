// The destination over POSIX: standard output told by the identity of descriptor 1, the entry of
// an existing destination found with realpath and confirmed through its open directory, and its
// replacement with renameat relative to that directory (or a copy made there, removed again
// when a terminating signal comes while it is made).
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/byte_copy_posix.h"
#include "platform/console.h"
#include "platform/destination.h"
#include "platform/failure_report.h"
#include "platform/file_facts_posix.h"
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

// ---- the copy across file systems, removed on a terminating signal ----------------------

// Every signal whose default action ends the process and that may come from outside (SIGINT is
// the break key, noted by the console; SIGPIPE and SIGXFSZ are ignored).
constexpr int EndingSignals[] = {SIGHUP,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
constexpr int EndingSignalCount = sizeof EndingSignals / sizeof EndingSignals[0];

struct PendingCopy {
  volatile sig_atomic_t exists = 0;  // the copy is on disk under `name` in `directory`
  int directory = -1;
  char name[32] = {};
  struct sigaction previous[EndingSignalCount] = {};
  bool handled[EndingSignalCount] = {};
};
PendingCopy pendingCopy;

// Removes the copy, then lets the signal do what it did before (end the program, as a rule).
void RemoveCopyOnSignal(int signal) {
  const int saved = errno;
  if (pendingCopy.exists) {
    ::unlinkat(pendingCopy.directory, pendingCopy.name, 0);
    pendingCopy.exists = 0;
  }
  for (int i = 0; i < EndingSignalCount; ++i) {
    if (EndingSignals[i] != signal) continue;
    ::sigaction(signal, &pendingCopy.previous[i], nullptr);
    pendingCopy.handled[i] = false;
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);  // ends the program here
  errno = saved;
}

// Blocks the ending signals; returns the mask before, to be set again.
sigset_t BlockEndingSignals() {
  sigset_t all, previous;
  sigemptyset(&all);
  for (int signal : EndingSignals) sigaddset(&all, signal);
  ::sigprocmask(SIG_BLOCK, &all, &previous);
  return previous;
}

void GuardCopy() {
  for (int i = 0; i < EndingSignalCount; ++i) {
    struct sigaction action {};
    ::sigaction(EndingSignals[i], nullptr, &pendingCopy.previous[i]);
    if (pendingCopy.previous[i].sa_handler == SIG_IGN) continue;  // nohup and the like stay
    action.sa_handler = RemoveCopyOnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(EndingSignals[i], &action, nullptr);
    pendingCopy.handled[i] = true;
  }
}

void UnguardCopy() {
  for (int i = 0; i < EndingSignalCount; ++i) {
    if (pendingCopy.handled[i]) ::sigaction(EndingSignals[i], &pendingCopy.previous[i], nullptr);
    pendingCopy.handled[i] = false;
  }
}

// Six letters or digits for a hidden file name.
void FillRandomSuffix(char* suffix) {
  static constexpr char Letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 20);
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(mix >> 56);
    }
  }
  for (int i = 0; i < 6; ++i) suffix[i] = Letters[bytes[i] % (sizeof Letters - 1)];
}

// Copies all bytes of `in` to `out` from the start; 0 or errno.
int CopyBytes(int in, int out) {
  off_t offset = 0;
  for (;;) {
    const ssize_t n = RetryInterrupted([&] { return ::sendfile(out, in, &offset, 1 << 30); });
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // no sendfile here: read and write
    if (n < 0) return errno;
    if (n == 0) return 0;
  }
  char buffer[16384];
  return CopyRemainingBytes(in, out, offset, buffer).error;
}

// Copies the open file `in` to a new hidden file in `directory`, then renames that over
// `entry`. Returns 0 or errno; on failure the copy is removed and the entry is untouched.
int CopyOver(int in, int directory, const std::string& entry, mode_t bits) {
  GuardCopy();
  int out = -1;
  std::memcpy(pendingCopy.name, ".Quilvex-XXXXXX", sizeof ".Quilvex-XXXXXX");
  pendingCopy.directory = directory;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    FillRandomSuffix(pendingCopy.name + 9);
    // The name is noted as the copy's in the same step as it is created: a signal finds either
    // no copy or a copy it knows.
    const sigset_t unblocked = BlockEndingSignals();
    out = OpenRetrying(directory, pendingCopy.name,
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    if (out >= 0) pendingCopy.exists = 1;
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    if (out < 0 && openError != EEXIST) {
      UnguardCopy();
      return openError;
    }
  }
  if (out < 0) {
    UnguardCopy();
    return EEXIST;
  }
  int error = CopyBytes(in, out);
  if (error == 0 && ::fsync(out) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  if (error == 0 && ::fchmod(out, bits) != 0) error = errno;
  struct stat copy {};
  if (error == 0 && ::fstat(out, &copy) != 0) error = errno;
  if (::close(out) != 0 && error == 0 && errno != EINTR) error = errno;
  const sigset_t unblocked = BlockEndingSignals();
  if (error == 0 && ::renameat(directory, pendingCopy.name, directory, entry.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) ::unlinkat(directory, pendingCopy.name, 0);
  // The copy itself must be what now stands under the entry, not a file swapped in its place.
  if (error == 0 && !EntryHolds(directory, entry, IdentityOf(copy))) error = EACCES;
  pendingCopy.exists = 0;
  ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  UnguardCopy();
  return error;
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
  struct stat destination {};
  if (::fstat(file_, &destination) != 0) ReportFailure(Failure(errno), where);
  const mode_t bits = destination.st_mode & 07777;
  const OwnFileOpening opened = OpenOwnFile(temporary, temporaryIdentity);
  if (opened.fd < 0) ReportFailure(opened.failure, where);
  const int own = opened.fd;
  if (::fchmod(own, bits) != 0) ReportFailure(Failure(errno), where);
  if (::fsync(own) != 0 && errno != EINVAL && errno != EROFS) {
    ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
  }
  if (!NameHolds(temporary, temporaryIdentity)) ReportFailure(NotTheRunsOwnFile, where);
  if (::renameat(AT_FDCWD, temporary.c_str(), directory_, entry_.c_str()) == 0) {
    if (!EntryHolds(directory_, entry_, temporaryIdentity)) ReportFailure(NotTheRunsOwnFile, where);
    ::close(own);
    return;
  }
  if (errno != EXDEV) ReportFailure(Failure(errno), where);
  if (int error = CopyOver(own, directory_, entry_, bits); error != 0) {
    ReportFailure(FailureNumberForErrno(error, IoDirection::Write), where);
  }
  ::close(own);
  if (!NameHolds(temporary, temporaryIdentity)) ReportFailure(NotTheRunsOwnFile, where);
  if (::unlink(temporary.c_str()) != 0) ReportFailure(Failure(errno), where);
}

}  // namespace quilvex::platform
