// The state of an open data file over a POSIX descriptor, shared by the implementation files
// of the file handles (file_posix.cc: the plain file and its buffers; input_file_posix.cc: the
// input with its mapping; run_file_posix.cc: the run file). Only these files include it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_buffers.h"
#include "platform/interrupted.h"

namespace quilvex::platform {

inline constexpr uint32_t ReadBufferSize = FileBufferSize;
inline constexpr uint32_t WriteBufferSize = FileBufferSize;
inline constexpr uint64_t NoReadLimit = ~uint64_t(0);
// The failure number of a name that no longer holds the run's own file (a link, another
// file): "access denied", as for a link that O_NOFOLLOW refuses.
inline constexpr int NotTheRunsOwnFile = 5;

// Records why an open was refused, for LastOpenFailure(): an errno, or a failure number.
void RefuseOpen(int error);
void RecordOpenFailure(int failureNumber);

inline FileIdentity IdentityOf(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// The inode's change time in nanoseconds.
inline int64_t ChangeTimeOf(const struct stat& info) {
  return static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

// A file that grants no write permission at all carries the read-only attribute.
inline bool ReadOnlyAttribute(const struct stat& info) { return (info.st_mode & 0222) == 0; }

inline bool IsOneOf(const FileIdentity& identity, std::span<const FileIdentity> files) {
  for (const FileIdentity& file : files) {
    if (file == identity) return true;
  }
  return false;
}

// Opens a name; -1 with errno on failure. Every open of a data file goes through here. An open
// that a break interrupted (a FIFO waits for its other end) is tried again; outside the break
// guard the break ends the run first ("^C", 255).
inline int OpenName(const char* name, int flags, mode_t mode = 0) {
  return RetryInterrupted([&] { return ::open(name, flags, mode); }, [] { ConsoleActOnBreak(); });
}

// The mode of an existing file that does not carry the read-only attribute; otherwise the
// refusal is recorded (EACCES for the attribute) and there is none.
std::optional<mode_t> WritableFileMode(const std::string& resolvedName);

struct File::Impl {
  int fd = -1;
  std::string name;
  bool regular = false;
  bool positioned = false;  // pread/pwrite at the position (regular files, block devices)
  uint64_t position = 0;
  FileIdentity identity;  // from the open
  uint64_t sizeAtOpen = 0;
  int64_t changeTimeAtOpen = 0;
  bool readOnlyAttribute = false;

  // Inputs and run files read back: no read goes past readLimit, and a read that ends before
  // it is failure 100. Only inputs are mapped.
  uint64_t readLimit = NoReadLimit;
  bool checkedReads = false;
  bool mayMap = false;

  std::unique_ptr<char[]> readBuffer;
  uint64_t readStart = 0;
  uint32_t readLength = 0;   // 0: nothing buffered
  uint64_t lastReadEnd = 0;  // where the last read ended: a read from here is sequential

  std::unique_ptr<char[]> writeBuffer;
  uint64_t writeStart = 0;
  uint32_t writeLength = 0;

  const char* mapping = nullptr;  // read-only view of the first mappingLength bytes
  uint64_t mappingLength = 0;
  uint32_t jumps = 0;
  bool mappingTried = false;

  ~Impl();

  // The end of every open: adopts the descriptor of an open under `resolvedName`, or records
  // the refusal of a failed one (-1, errno set). False when refused.
  bool Take(int descriptor, const std::string& resolvedName);
  // Gives up a descriptor just taken that turned out to be the wrong file (nothing written).
  void Abandon();

  void WriteOut(const char* bytes, uint32_t count, uint64_t at, const Place& where);
  void FlushWrites(const Place& where);
  // Reads up to count bytes at `at` (never past the read limit) for Read and ReadAt.
  uint32_t ReadFrom(uint64_t at, void* buffer, uint32_t count, const Place& where);
  // Reads until `count` bytes, `enough` of them, or the end; returns the bytes read.
  uint32_t ReadIn(char* bytes, uint32_t count, uint64_t at, uint32_t enough, const Place& where);
  void DropReadOverlap(uint64_t from, uint64_t count) {
    if (readLength == 0) return;
    if (from < readStart + readLength && readStart < from + count) readLength = 0;
  }

  // The mapping of an input (input_file_posix.cc).
  void Unmap();
  // Maps an input once it has been read in random order often enough.
  void ConsiderMapping();
  // Maps an input over its recorded size, once; without the mapping reads stay with pread.
  void Map();
};

}  // namespace quilvex::platform
