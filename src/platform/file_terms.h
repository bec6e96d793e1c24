// The plain values the data file handles (file.h) and their POSIX pieces are described by: the
// caller's place, a file's identity and the stamp this run left it with, and how a creation of
// one of the run's own files is asked for and how it ended.
#pragma once

#include <cstdint>
#include <source_location>

namespace quilvex::platform {

using Place = std::source_location;

// Which file an open file is: its device and inode. Every name of one file (another spelling
// of its path, a symbolic or a hard link) leads to the same identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file as this run left it: its identity, the number of bytes written to it and its change
// time then (the inode's st_ctim in nanoseconds, which every write, cut, link or mode change
// moves and which no user can set back): a file that still has that change time and size has
// not been written to since.
struct FileStamp {
  FileIdentity identity;
  uint64_t size = 0;
  int64_t changeTime = 0;
  uint64_t unwritten = 0;  // of them, counted as held unwritten at the close (writeback_budget.h)
};

// How a creation of one of the run's own files ended.
enum class Creation {
  Created,
  Refused,    // the platform refused it (the failure number is in LastOpenFailure())
  Protected,  // the name is one of the files the run must keep: nothing was written
};

struct CreateOptions {
  // O_NOFOLLOW and mode 0600, created exactly as named (the "$..." names in the current
  // directory; no lookup in another case, which would also scan a directory full of them)
  bool fixedTemporaryName = false;
  bool mustNotExist = false;  // fails when the name exists (O_EXCL): nothing is emptied
};

}  // namespace quilvex::platform
