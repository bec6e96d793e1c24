// Byte-addressed data files (64-bit positions): open, create, read in order or by position
// with a count, write every byte, size, close and erase. Reads and writes are buffered here, so the
// core's 128-byte reads and one-key-record writes cost no system call each. Every failure that the
// caller does not test itself ends the run with the failure report; the report names the caller's
// place (its source location).
//
// Besides the plain File there are handles for the two kinds of file a sort keeps open for
// long while others may touch them: an InputFile (read in order by pass 1, fetched by position
// at the end), which records its identity and size at the open and never reads past that
// size, and a RunFile (written once, read back later), which is opened again only when it is
// still the very file this run created.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>

#include "platform/file_buffers.h"
#include "platform/file_terms.h"

namespace quilvex::platform {

class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  [[nodiscard]] bool IsOpen() const;

  // Opens an existing file for reading and writing, looking the name up as the DOS file system
  // does. A file without any write permission bit is refused (even for root). Returns false
  // when the file cannot be opened; the caller reports that itself. The errno-style failure
  // number of the refusal is kept in LastOpenFailure().
  [[nodiscard]] bool OpenReadWrite(const std::string& name);

  // Opens an existing destination as OpenReadWrite does, except that a FIFO is opened for
  // writing only: a reader that goes away is a failed write. Waits for a FIFO's reader.
  [[nodiscard]] bool OpenDestination(const std::string& name);

  // The program's standard output as the output file: a duplicate of descriptor 1, written in
  // sequence at the descriptor's own offset (never emptied, never replaced). Refused when it
  // is one of `inputs`, however it is open: an input is never written to during the run.
  [[nodiscard]] bool OpenStandardOutput(std::span<const FileIdentity> inputs);

  // Creates the file, or empties an existing one, for reading and writing. Returns false on
  // failure (the caller reports it). A file without any write permission bit is refused.
  [[nodiscard]] bool Create(const std::string& name, CreateOptions options = {});

  // Creates one of the run's own files under its fixed name in the current directory
  // ("$Sorted.Out"): exactly as named, O_NOFOLLOW, mode 0600. An existing regular file of that
  // name is emptied, unless it is one of `protectedFiles` (an input, the destination): that
  // one is left untouched and the result is Protected. A name that holds anything but a
  // regular file is refused.
  [[nodiscard]] Creation CreateOwn(const std::string& name,
                                   std::span<const FileIdentity> protectedFiles);

  // Opens an existing file for reading only (the run files of pass 2); false on failure.
  [[nodiscard]] bool OpenRead(const std::string& name);

  // Reads up to count bytes at the current offset; returns how many were read (0 at the end).
  [[nodiscard]] uint32_t Read(void* buffer, uint32_t count, Place where = Place::current());

  // Reads up to count bytes at a 0-based byte offset; returns how many were read. The
  // position that Read continues at stays where it was.
  [[nodiscard]] uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count,
                                Place where = Place::current());

  // Writes all count bytes at the current offset; a short write is a failure (101).
  void Write(const void* buffer, uint32_t count, Place where = Place::current());

  // The file's size in bytes (64-bit, so that too-large inputs can be recognised).
  [[nodiscard]] uint64_t Size(Place where = Place::current());

  // Writes out buffered data and closes. Closing a file that is not open is failure 103.
  void Close(Place where = Place::current());

  // Writes out buffered data now, so that a failing write is reported here.
  void Flush(Place where = Place::current());

  // Empties the file; its name stays. The file must be open for writing.
  void Truncate(Place where = Place::current());

  // From now until EndCountingWrites, a regular file's writes count in the writeback budget
  // (writeback_budget.h): over it, they are what is written out, in steps, and the step before
  // gives its pages back (the final merge's output).
  void BeginCountingWrites();
  void EndCountingWrites();

  // True when the open file is a regular file (not a device, FIFO or terminal).
  [[nodiscard]] bool IsRegular() const;

  // The name the file was opened under, after the name lookup.
  [[nodiscard]] const std::string& ResolvedName() const;

  // The identity of the file, taken when it was opened (kept after the close).
  [[nodiscard]] FileIdentity Identity() const;

 private:
  struct Impl;
  // The open file's state; an operation on a file that is not open is failure 103.
  Impl& OpenOrFail(const Place& where);
  // The open prologue: closes what the handle held and makes its state ready.
  Impl& Reset();
  std::unique_ptr<Impl> impl_;
};

// An input of the sort. It is opened for reading and writing, as every data file is, or for
// reading only when this user may not write it (another user's file, a file on a read-only
// mount): nothing is ever written to an input. Its identity, size and change time are recorded
// at the open: the records of this run are the bytes it held then. Reads, in order in pass 1
// or by position when the records are fetched, never go past that size; a read that ends
// before it (the file was cut shorter under the run) ends the run with the failure report
// (100). When the file is mapped (for the reading in order or for the fetch), a fault on a page
// it no longer holds is that same failure report, never a signal death. An input written to
// after the open (rewritten in place, appended to, cut) is the failure report (100) at its
// close, after the last fetch and before the destination is touched.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the input; false when it cannot be opened (the failure is in LastOpenFailure()). A
  // file that holds more bytes than its size says (a /proc file reports 0 bytes and reads its
  // text) would lose records: it ends the run with the failure report (100).
  [[nodiscard]] bool OpenReadWrite(const std::string& name, Place where = Place::current());
  // Opens standard input as the input, under `name` (standard_input.h): the copy of the stream
  // there, or the regular file open as descriptor 0 itself, whole from its first byte whatever
  // the descriptor's position, as OpenReadWrite opens a named one. False when it is neither (a
  // device, a stream not copied), or when the file carries the read-only attribute or is open
  // for writing only; the failure is in LastOpenFailure().
  [[nodiscard]] bool OpenStandardInput(const std::string& name, Place where = Place::current());
  [[nodiscard]] bool IsOpen() const;
  [[nodiscard]] bool IsRegular() const;
  [[nodiscard]] FileIdentity Identity() const { return identity_; }
  // The size recorded at the open (no system call).
  [[nodiscard]] uint64_t Size() const { return recordedSize_; }
  // The 0-based offset the next Read begins at.
  [[nodiscard]] uint64_t Position() const;
  // Reads up to count bytes at the current offset; returns how many were read (0 at the
  // recorded size).
  [[nodiscard]] uint32_t Read(void* buffer, uint32_t count, Place where = Place::current());
  // Reads up to count bytes at `offset` (a record fetched by position) without moving the
  // position that Read continues at; checked as Read is.
  [[nodiscard]] uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count,
                                Place where = Place::current());
  // A hint that the bytes at `offset` will be read soon (they are fetched into the cache when
  // the input is mapped; otherwise nothing happens).
  void WillRead(uint64_t offset, uint32_t count) const;
  // The `count` bytes at `offset` where they lie in the input's mapping, so that they can be
  // written out without a copy of their own. Null when the input is not mapped, when they are
  // not all below its recorded size, or when they are half a file buffer or more (a write
  // would not copy them in the program). Reading them is a read of the input: a page the file
  // no longer holds is the failure report (100). Only plain loads, std::memchr and File::Write
  // may read them, never a system call or another library routine (the rule of
  // mapped_input_guard.h).
  [[nodiscard]] const uint8_t* MappedBytes(uint64_t offset, uint32_t count) const;
  // Moves the position on over the next `count` bytes (fewer at the recorded size) exactly as
  // Read would, for a reader in order that takes them in place through MappedBytes instead of
  // copying them; returns how many. Only on a mapped input: without the mapping nothing moves
  // (0).
  [[nodiscard]] uint32_t PassMapped(uint32_t count, Place where = Place::current());
  // Maps the input now, read-only over its recorded size, so that the reads that follow copy
  // from the mapping instead of calling pread (the records are read in order first and fetched
  // by position later: one mapping serves both). Nothing happens under an address-space
  // limit, or when the mapping cannot be made: the reads then stay with pread.
  void ReadThroughMapping(Place where = Place::current());
  // Closes the input. An input whose bytes may have changed since the open (its size or
  // modification time moved, or a change time that no change of its links, mode or owner
  // explains: written to during the run, even where no read noticed it) ends the run with the
  // failure report (100). One renamed over, unlinked, linked, chmod'ed or chown'ed keeps the
  // bytes the run holds open. Judged on the open descriptor, never by name.
  void Close(Place where = Place::current());
  [[nodiscard]] const std::string& ResolvedName() const;

 private:
  struct Impl;  // the descriptor, the read buffer and the mapping
  Impl& OpenOrFail(const Place& where);
  // The open prologue: closes what the handle held (unchecked) and makes its state ready.
  Impl& Reset();
  // The open's end: takes the descriptor of an open under `name` (-1 with errno: refused) and
  // records the input's identity, size and change time.
  [[nodiscard]] bool Adopt(Impl& f, int fd, const std::string& name, const Place& where);
  void CloseUnchecked(const Place& where);
  std::unique_ptr<Impl> impl_;
  FileIdentity identity_;
  uint64_t recordedSize_ = 0;
};

// A run file ("$SortKey.N" in the current directory). It is created and written once, then
// opened again to be read back; that second open accepts only the very file created (never a
// link, the same device and inode) still holding every byte written to it and not written to
// since (its change time), so no file but the run's own is ever read as keys, written or
// emptied. Once read back, it is checked again before it is emptied: keys written into it by
// anyone else while it was read are the failure report (100).
class RunFile {
 public:
  RunFile();
  ~RunFile();
  RunFile(RunFile&&) noexcept;
  RunFile& operator=(RunFile&&) noexcept;
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  // Creates the file for writing as File::CreateOwn does; its stamp comes with its close.
  [[nodiscard]] Creation Create(const std::string& name,
                                std::span<const FileIdentity> protectedFiles);
  // Creates the file as Create does, but only where no file of that name exists (O_EXCL):
  // nothing is ever emptied. Refused (EEXIST) when the name holds anything.
  [[nodiscard]] Creation CreateNew(const std::string& name);
  void Write(const void* buffer, uint32_t count, Place where = Place::current());
  // Gives the handle its write buffer (FileBufferSize bytes) ahead, for a handle whose writes
  // must never allocate; it keeps it over every later open.
  void HoldWriteBuffer(std::unique_ptr<char[]> buffer);
  // Closes without writing out what is buffered and without any check (a merge given up).
  void Discard();

  // Opens the file written earlier for reading back (and for emptying once merged). False
  // when the name no longer holds the file `stamp` describes, of that size and change time:
  // the failure number is in LastOpenFailure() (5 for another file or a link, 100 for a file
  // written to since).
  [[nodiscard]] bool OpenWritten(const std::string& name, const FileStamp& stamp);
  // Reads up to count bytes; a read that ends before the size written is failure 100.
  [[nodiscard]] uint32_t Read(void* buffer, uint32_t count, Place where = Place::current());
  // From now until the file is opened again, what it has read lies behind it for good: the
  // thread that reads frees, behind its reads, the pages the kernel holds of it that are written
  // out, so that the file being written gets pages just freed instead of fresh ones (on a
  // machine whose free memory goes back to its host, a fresh page costs many times more). The
  // file's contents never change.
  void FreeCacheBehindReads();
  // Empties the file once it has been read back; its name stays. A file written to since this
  // run wrote it ends the run with the failure report (100) first.
  void Truncate(Place where = Place::current());

  [[nodiscard]] bool IsOpen() const;
  // The identity of the open file.
  [[nodiscard]] FileIdentity Identity() const;
  // Closes. A file written since its creation returns its stamp: its identity, the number of
  // bytes written and the change time after the last write, and the bytes its count in the
  // writeback budget still holds unwritten; any other close an empty stamp. A file read back
  // and not emptied is checked as Truncate checks it.
  FileStamp Close(Place where = Place::current());

 private:
  struct Impl;  // the descriptor and its buffers
  Impl& OpenOrFail(const Place& where);
  // The open prologue: closes what the handle held and makes its state ready.
  Impl& Reset();
  // Ends the run with the failure report (100) when the file read back is no longer as `read_`
  // describes it.
  void CheckUnchanged(const Place& where);
  std::unique_ptr<Impl> impl_;
  bool writing_ = false;  // created, and not yet closed

  uint64_t written_ = 0;
  FileStamp read_;              // the file as written, while it is read back
  bool readUnchecked_ = false;  // read back, not yet checked
  bool freeBehind_ = false;     // FreeCacheBehindReads
  uint64_t freedTo_ = 0;        // freed up to here
  // While written: the bytes counted in the writeback budget (writeback_budget.h), the bytes
  // written out, and the size at which the writes are counted next.
  uint64_t counted_ = 0;
  uint64_t writtenOut_ = 0;
  uint64_t nextCount_ = 0;
  // A count on the way writes out only a whole step over the budget; the count at the close
  // writes out whatever is over it.
  enum class Counting { OnTheWay, AtTheClose };
  void CountWrites(Counting when);
  // Read back and emptied (every merge's inputs, the final merge's too): its bytes leave the
  // budget, once.
  void ForgetReadBack();
};

// The failure number (platform error number mapped by the failure table) of the last refused
// OpenReadWrite, Create or OpenRead.
[[nodiscard]] int LastOpenFailure();

// Deletes one of the run's own files by its exact name, only when the name still holds the
// file of that identity; anything else there is left alone and ends the run with the failure
// report.
void EraseOwnFile(const std::string& name, FileIdentity identity, Place where = Place::current());

// Deletes one of the run's own files as EraseOwnFile does, but reports nothing: a name that
// holds no file, or another file, is left as it is. True when the file was erased.
bool EraseOwnFileQuietly(const std::string& name, FileIdentity identity);

// True when a file of that name exists (after the name lookup) and is not a regular file.
[[nodiscard]] bool NameIsDevice(const std::string& name);

}  // namespace quilvex::platform
