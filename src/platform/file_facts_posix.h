// What the POSIX files of the platform read off a file and its name, written once for all of
// them: a file's identity and change time from its stat, the stamp that tells whether an
// input's bytes may have changed, the read-only attribute, the directory part of a path, and
// the failure number of a name that no longer holds the run's own file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/file_terms.h"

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

// What an open input's stat says of its bytes. A write moves the size or the modification
// time, and the change time with them; a change of the links (a rename over the file, an
// unlink, a new link), the mode or the owner moves the change time alone.
struct BytesStamp {
  uint64_t size = 0;
  int64_t modificationTime = 0;  // nanoseconds
  int64_t changeTime = 0;        // nanoseconds
  uint64_t links = 0;
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
};

inline BytesStamp BytesStampOf(const struct stat& info) {
  return BytesStamp{.size = static_cast<uint64_t>(info.st_size),
                    .modificationTime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                        info.st_mtim.tv_nsec,
                    .changeTime = ChangeTimeOf(info),
                    .links = static_cast<uint64_t>(info.st_nlink),
                    .mode = static_cast<uint32_t>(info.st_mode),
                    .owner = static_cast<uint32_t>(info.st_uid),
                    .group = static_cast<uint32_t>(info.st_gid)};
}

// True when the bytes of a file stamped `before` may have changed by `now`: its size or its
// modification time moved, or its change time moved and no change of its links, mode or owner
// explains it (the modification time can be set back; the change time cannot). A change time
// moved with nothing else (a rename of the file itself, a chmod to the mode it had) cannot be
// told from bytes rewritten with the modification time set back, and counts as a change.
inline bool BytesMayHaveChanged(const BytesStamp& before, const BytesStamp& now) {
  if (now.size != before.size || now.modificationTime != before.modificationTime) return true;
  if (now.changeTime == before.changeTime) return false;
  const bool explained = now.links != before.links || now.mode != before.mode ||
                         now.owner != before.owner || now.group != before.group;
  return !explained;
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
