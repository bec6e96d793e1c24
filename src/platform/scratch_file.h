// A scratch file: an unnamed file of the run's own in the current directory, read and written
// by position, for tables that grow with the size of the job (the stamps of the run files past
// those the memory holds). No other process can reach it by a name, it takes no memory of the
// program's and the kernel removes it when the run ends, however it ends.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace quilvex::platform {

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }

  // Creates the file in the current directory when it is not open yet (unnamed from the
  // start, or removed at once where the file system cannot make unnamed files). A refusal
  // ends the run with the failure report.
  void Open(Place where = Place::current());

  // Writes `count` bytes at `offset`; a short write is failure 101 (no room on the disk).
  void WriteAt(uint64_t offset, const void* bytes, uint32_t count, Place where = Place::current());

  // Reads `count` bytes at `offset`; bytes never written read as zeros.
  void ReadAt(uint64_t offset, void* bytes, uint32_t count, Place where = Place::current()) const;

  // Closes and so removes the file (a closed file is left as it is).
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace quilvex::platform
