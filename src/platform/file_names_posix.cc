// Data files by name over POSIX: erasing them, and telling a device from a file.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure_report.h"
#include "platform/file.h"
#include "platform/file_facts_posix.h"
#include "platform/name_lookup.h"

namespace quilvex::platform {

// Both erasing functions look at the name itself with lstat and unlink it only when device and
// inode match the caller's identity, so a symbolic link put there since is refused, not followed.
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

bool EraseOwnFileQuietly(const std::string& name, FileIdentity identity) {
  struct stat info {};
  // A default identity (0, 0) stands for no file: false before the disk is touched.
  if (identity == FileIdentity{} || ::lstat(name.c_str(), &info) != 0) return false;
  return IdentityOf(info) == identity && ::unlink(name.c_str()) == 0;
}

bool NameIsDevice(const std::string& name) {
  struct stat info {};
  if (::stat(ResolveFileName(name).c_str(), &info) != 0) return false;
  // Whatever is not regular counts, a directory or FIFO too; stat followed links, so a link to a
  // regular file does not.
  return !S_ISREG(info.st_mode);
}

}  // namespace quilvex::platform
