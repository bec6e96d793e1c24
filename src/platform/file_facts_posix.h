// What the POSIX files of the platform read off a file and its name, written once for all of
// them: a file's identity and change time from its stat, the read-only attribute, the directory
// part of a path, and the failure number of a name that no longer holds the run's own file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace quilvex::platform {

// The failure number of a name that no longer holds the run's own file (a link, another
// file), or of a destination that may not be replaced (an entry of /dev or /proc): "access
// denied", as for a link that O_NOFOLLOW refuses.
inline constexpr int NotTheRunsOwnFile = 5;

inline FileIdentity IdentityOf(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// The inode's change time in nanoseconds.
inline int64_t ChangeTimeOf(const struct stat& info) {
  return static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

// A file that grants no write permission at all carries the read-only attribute.
inline bool ReadOnlyAttribute(const struct stat& info) { return (info.st_mode & 0222) == 0; }

// The directory part of a path: "." for a bare name, "/" for a name in the root.
inline std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace quilvex::platform
