// The pieces the data file handles are made of over a POSIX descriptor, shared by their
// implementation files (open_descriptor_posix.cc: the open prologue; buffered_file_posix.cc: the
// buffered transfer; file_posix.cc: the plain file; input_file_posix.cc: the input with its
// mapping; run_file_posix.cc: the run file). Only these files include it.
//
// - OpenDescriptor: the open prologue's result, the descriptor and what the open found there;
//   its transfers are unbuffered and move every byte or end the run with the failure report.
// - ReadBuffer, WriteBuffer: the buffers of a handle. A read is served by ReadBuffered, which
//   the reading handle's byte source parameterises: how far reads may go, whether bytes
//   missing below that limit are a failure, whether they may come from a mapping.
// - ReadingFile: a descriptor read through the read buffer at a position, what every handle
//   is made of; BufferedFile adds the write buffer (the plain file and the run file).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/console.h"
#include "platform/failure_report.h"
#include "platform/file_buffers.h"
#include "platform/file_facts_posix.h"
#include "platform/file_terms.h"
#include "platform/interrupted.h"
#include "platform/placement_posix.h"

namespace quilvex::platform {

inline constexpr uint32_t ReadBufferSize = FileBufferSize;
inline constexpr uint32_t WriteBufferSize = FileBufferSize;
inline constexpr uint32_t RandomReadBlock = 4096;  // read-ahead after a jump
inline constexpr uint64_t NoReadLimit = ~uint64_t(0);

// Records why an open was refused, for LastOpenFailure(): an errno, or a failure number.
void RefuseOpen(int error);
void RecordOpenFailure(int failureNumber);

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

// A file buffer of FileBufferSize bytes: one of the reserve set aside before the key buffers
// were sized, or else a new one (a shortage is the failure report at `where`, 203).
std::unique_ptr<char[]> NewFileBuffer(const Place& where);

// An open descriptor and what its open found: the end of every open of a data file.
struct OpenDescriptor {
  int fd = -1;
  std::string name;
  bool regular = false;
  bool positioned = false;  // pread/pwrite at the position (regular files, block devices)
  [[nodiscard]] Placement placement() const { return PlacementFor(positioned); }
  FileIdentity identity;
  uint64_t sizeAtOpen = 0;
  int64_t changeTimeAtOpen = 0;
  BytesStamp bytesAtOpen;  // what an input's close compares (file_facts_posix.h)
  bool readOnlyAttribute = false;

  bool IsOpen() const { return fd >= 0; }
  // Adopts the descriptor of an open under `resolvedName`, or records the refusal of a failed
  // one (-1, errno set). False when refused.
  [[nodiscard]] bool Take(int descriptor, const std::string& resolvedName);
  // Gives up a descriptor just taken that turned out to be the wrong file (nothing written).
  void Abandon();
  // Closes the descriptor; a failed close is the failure report (a write failure).
  void Close(const Place& where);
  // Empties the file; a failure is the failure report.
  void Truncate(const Place& where) const;
  // Writes all count bytes at `at` (in sequence when not positioned).
  void WriteOut(const char* bytes, uint32_t count, uint64_t at, const Place& where) const;
  // Reads until `count` bytes, `enough` of them, or the end; returns the bytes read.
  [[nodiscard]] uint32_t ReadIn(char* bytes, uint32_t count, uint64_t at, uint32_t enough,
                                const Place& where) const;
};

// Writes all `count` bytes at `at` of descriptor `fd` (in sequence when it is not positioned);
// returns 0, or the failure number of the write that failed (a write of nothing: a short write;
// a pipe or FIFO whose reader has gone: FailureReaderGone).
[[nodiscard]] int WriteAllOut(int fd, Placement placement, const char* bytes, uint32_t count,
                              uint64_t at);

// Creates one of the run's own files exactly as named (O_NOFOLLOW, mode 0600) into `file`, as
// File::CreateOwn describes; the plain file and the run file share it.
[[nodiscard]] Creation CreateOwnFile(OpenDescriptor& file, const std::string& name,
                                     std::span<const FileIdentity> protectedFiles);

// The bytes last read ahead; they keep no position of their own.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes;
  uint64_t start = 0;
  uint32_t length = 0;       // 0: nothing buffered
  uint64_t lastReadEnd = 0;  // where the last read ended: a read from here is sequential

  bool Holds(uint64_t at, uint32_t count) const {
    return length > 0 && at >= start && at + count <= start + length;
  }
  void DropOverlap(uint64_t from, uint64_t count) {
    if (length == 0) return;
    if (from < start + length && start < from + count) length = 0;
  }
};

// Contiguous bytes not yet written, from `start`.
struct WriteBuffer {
  std::unique_ptr<char[]> bytes;
  uint64_t start = 0;
  uint32_t length = 0;

  void Flush(const OpenDescriptor& file, const Place& where) {
    if (length == 0) return;
    const uint32_t pending = length;
    length = 0;  // dropped before a failure report, so the way out never writes it again
    file.WriteOut(bytes.get(), pending, start, where);
  }
};

// The byte source of a plain file: every byte there is; a short read is the end of the file.
struct AllBytes {
  static constexpr bool CheckedReads = false;
  static constexpr uint64_t Limit() { return NoReadLimit; }
  static constexpr bool CopyMapped(uint64_t, char*, uint32_t, uint64_t) { return false; }
  static constexpr void OnJump() {}
};

// The byte source of a file whose bytes are known (an input's recorded size, a run file's
// bytes written): nothing past `size` is read, and a read that ends before it means the file
// lost bytes, which is failure 100.
struct KnownBytes {
  uint64_t size = 0;
  static constexpr bool CheckedReads = true;
  uint64_t Limit() const { return size; }
  static constexpr bool CopyMapped(uint64_t, char*, uint32_t, uint64_t) { return false; }
  static constexpr void OnJump() {}
};

// Reads up to count bytes at `at` from `source` (never past its limit) through the read
// buffer; `where` is the caller's place. A read that continues at or a little past where the
// last one ended fills the whole buffer; a read after a jump fetches only a small block (and
// tells the source, which may map the file), so fetching records in random order does not
// copy 64 KiB per record. Large blocks go straight in. Inlined into every handle's Read: it is
// the hot path of the reading in order.
template <typename Source>
[[gnu::always_inline]] inline uint32_t ReadBuffered(const OpenDescriptor& file, ReadBuffer& reads,
                                                    Source& source, uint64_t at, void* buffer,
                                                    uint32_t count, const Place& where) {
  // A large block goes straight in even when the limit shortens it (the last piece of a run
  // file): only small reads take a buffer, as the reserve of file buffers reckons.
  const bool largeBlock = count >= ReadBufferSize / 2;
  // Nothing beyond the limit; whatever lies below it must be there.
  const uint64_t limit = source.Limit();
  if (at >= limit)
    count = 0;
  else if (limit - at < count)
    count = static_cast<uint32_t>(limit - at);
  if (count == 0) return 0;
  char* out = static_cast<char*>(buffer);
  uint32_t n;
  if (!file.positioned) {
    n = file.ReadIn(out, count, 0, count, where);
  } else if (source.CopyMapped(at, out, count, reads.lastReadEnd)) {
    n = count;
  } else if (reads.Holds(at, count)) {
    std::memcpy(out, reads.bytes.get() + (at - reads.start), count);
    n = count;
  } else if (largeBlock) {
    n = file.ReadIn(out, count, at, count, where);  // large blocks go straight in
  } else {
    if (!reads.bytes) reads.bytes = NewFileBuffer(where);
    uint32_t block = ReadBufferSize;
    const bool forward = at >= reads.lastReadEnd && at - reads.lastReadEnd < ReadBufferSize;
    if (!forward) {
      block = count > RandomReadBlock ? count : RandomReadBlock;
      source.OnJump();
    }
    if (limit - at < block) block = static_cast<uint32_t>(limit - at);
    reads.length = 0;
    const uint32_t filled = file.ReadIn(reads.bytes.get(), block, at, count, where);
    reads.start = at;
    reads.length = filled;
    n = filled < count ? filled : count;
    std::memcpy(out, reads.bytes.get(), n);
  }
  if (Source::CheckedReads && n < count) ReportFailure(FailureShortRead, where);  // bytes lost
  reads.lastReadEnd = at + n;
  return n;
}

// A descriptor read through the read buffer at a position: what every handle is made of.
struct ReadingFile {
  OpenDescriptor file;
  uint64_t position = 0;
  ReadBuffer reads;

  ReadingFile() = default;
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;

  // Made ready for the next open (the buffer itself is kept).
  void Forget() {
    position = 0;
    reads.length = 0;
    reads.lastReadEnd = 0;
  }
};

// A descriptor read and written through both buffers at one position: the plain file and the
// run file. Reads and writes move the position; the write buffer is written out when it is full,
// before a read and before anything that must see the file's bytes.
struct BufferedFile : ReadingFile {
  WriteBuffer writes;

  BufferedFile() = default;
  // Writes out what is buffered and closes, reporting nothing of the close.
  ~BufferedFile();

  // Made ready for the next open (the buffers themselves are kept).
  void Forget() {
    ReadingFile::Forget();
    writes.length = 0;
  }

  // Reads up to count bytes at `at` from `source` after writing out the buffered bytes.
  template <typename Source>
  uint32_t ReadAt(Source& source, uint64_t at, void* buffer, uint32_t count, const Place& where) {
    if (at >= source.Limit() || count == 0) return 0;
    Flush(where);
    return ReadBuffered(file, reads, source, at, buffer, count, where);
  }
  template <typename Source>
  uint32_t Read(Source& source, void* buffer, uint32_t count, const Place& where) {
    const uint32_t n = ReadAt(source, position, buffer, count, where);
    position += n;
    return n;
  }

  // The common case of a write, a small piece right after the buffered ones with nothing read
  // held: into the buffer at once, which it does not fill. False when the piece is no such case.
  bool WriteQuickly(const void* buffer, uint32_t count) {
    if (writes.length == 0 || reads.length != 0 || count >= WriteBufferSize - writes.length ||
        position != writes.start + writes.length) {
      return false;
    }
    std::memcpy(writes.bytes.get() + writes.length, buffer, count);
    writes.length += count;
    position += count;
    return true;
  }
  // Writes all count bytes at the position; a short write is a failure (101).
  void Write(const void* buffer, uint32_t count, const Place& where);
  void Flush(const Place& where) { writes.Flush(file, where); }
  // Writes out buffered data and closes.
  void Close(const Place& where);
  // Writes out buffered data and empties the file.
  void Truncate(const Place& where);
};

}  // namespace quilvex::platform
