// Byte-addressed data files: open, create, seek, read with a count, write every byte, size,
// close, erase, rename and the safe replacement of a destination. Reads and writes are
// buffered here, so the core's 128-byte reads and one-key-record writes cost no system call
// each. Every failure that the caller does not test itself ends the run with the failure
// report; the report names the caller's place (its source location).
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

#include "platform/file_buffers.h"

namespace quilvex::platform {

using Place = std::source_location;

struct CreateOptions {
  // O_NOFOLLOW and mode 0600, created exactly as named (the "$..." names in the current
  // directory; no lookup in another case, which would also scan a directory full of them)
  bool fixedTemporaryName = false;
  bool mustNotExist = false;        // fails when the name exists (O_EXCL): nothing is emptied
};

class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const;

  // Opens an existing file for reading and writing, looking the name up as the DOS file system
  // does. A file without any write permission bit is refused (even for root). Returns false
  // when the file cannot be opened; the caller reports that itself. The errno-style failure
  // number of the refusal is kept in LastOpenFailure().
  bool OpenReadWrite(const std::string& name);

  // Creates the file, or empties an existing one, for reading and writing. Returns false on
  // failure (the caller reports it). A file without any write permission bit is refused.
  bool Create(const std::string& name, CreateOptions options = {});

  // Opens an existing file for reading only (the run files of pass 2); false on failure.
  bool OpenRead(const std::string& name);

  // Moves to a 0-based byte offset.
  void Seek(uint32_t offset, Place where = Place::current());

  // Reads up to count bytes at the current offset; returns how many were read (0 at the end).
  uint32_t Read(void* buffer, uint32_t count, Place where = Place::current());

  // Writes all count bytes at the current offset; a short write is a failure (101).
  void Write(const void* buffer, uint32_t count, Place where = Place::current());

  // A hint that the bytes at `offset` will be read soon (they are fetched into the cache when
  // the file is mapped; otherwise nothing happens).
  void WillRead(uint32_t offset, uint32_t count) const;

  // The file's size in bytes (64-bit, so that too-large inputs can be recognised).
  uint64_t Size(Place where = Place::current());

  // Writes out buffered data and closes. Closing a file that is not open is failure 103.
  void Close(Place where = Place::current());

  // Writes out buffered data now, so that a failing write is reported here.
  void Flush(Place where = Place::current());

  // Empties the file; its name stays. The file must be open for writing.
  void Truncate(Place where = Place::current());

  // Writes buffered data through to the disk (fsync).
  void Sync(Place where = Place::current());

  // True when the open file is a regular file (not a device, FIFO or terminal).
  bool IsRegular() const;

  // The name the file was opened under, after the name lookup.
  const std::string& ResolvedName() const;

 private:
  struct Impl;
  // The open file's state; an operation on a file that is not open is failure 103.
  Impl& OpenOrFail(const Place& where);
  std::unique_ptr<Impl> impl_;
};

// The failure number (platform error number mapped by the failure table) of the last refused
// OpenReadWrite, Create or OpenRead.
int LastOpenFailure();

// Deletes a file by name; a failure ends the run with the failure report.
void EraseFile(const std::string& name, Place where = Place::current());

// Renames a file (same file system); a failure ends the run with the failure report.
void RenameFile(const std::string& from, const std::string& to, Place where = Place::current());

// Puts the finished temporary output in place of an existing destination without ever
// erasing the destination first: the temporary gets the destination's permission bits, is
// synced and renamed over it in one step; across file systems it is copied to a temporary
// file beside the destination, renamed over it, and the temporary output removed. Any failure
// leaves the destination as it was and ends the run with the failure report.
void ReplaceDestination(const std::string& temporary, const std::string& destination,
                        Place where = Place::current());

// True when a file of that name exists (after the name lookup) and is not a regular file.
bool NameIsDevice(const std::string& name);

}  // namespace quilvex::platform
