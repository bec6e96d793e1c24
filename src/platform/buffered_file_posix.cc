// The buffered transfer of the plain file and the run file (file_state_posix.h): each open file
// has a read buffer, refilled with one pread whenever a read is not wholly inside it (so a
// random-access fetch costs at most one system call), and a write buffer of contiguous bytes,
// written out with pwrite when it is full and before anything that must see the file's bytes.
#include <cstring>
#include <memory>
#include <new>

#include "platform/failure_report.h"
#include "platform/file_buffers.h"
#include "platform/file_state_posix.h"
#include "platform/memory.h"

namespace quilvex::platform {

std::unique_ptr<char[]> NewFileBuffer(const Place& where) {
  if (std::unique_ptr<char[]> reserved = TakeReservedFileBuffer()) return reserved;
  ShortageReportOff reportedHere;  // a shortage is reported at the caller's place
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[FileBufferSize]);
  if (!buffer) ReportFailure(FailureOutOfMemory, where);
  return buffer;
}

BufferedFile::~BufferedFile() {
  if (!file.IsOpen()) return;
  Flush(Place::current());
  ::close(file.fd);
}

void BufferedFile::Write(const void* buffer, uint32_t count, const Place& where) {
  if (count == 0) return;
  const char* in = static_cast<const char*>(buffer);
  reads.DropOverlap(position, count);
  if (writes.length > 0 && file.positioned && position != writes.start + writes.length) {
    Flush(where);
  }
  // Large blocks go straight out; a smaller piece is always copied into the buffer, which is
  // what lets InputFile::MappedBytes hand out mapped bytes (mapped_input_guard.h).
  if (writes.length == 0 && count >= WriteBufferSize / 2) {
    file.WriteOut(in, count, position, where);
    position += count;
    return;
  }
  if (!writes.bytes) writes.bytes = NewFileBuffer(where);
  while (count > 0) {
    if (writes.length == 0) writes.start = position;
    const uint32_t room = WriteBufferSize - writes.length;
    const uint32_t n = count < room ? count : room;
    std::memcpy(writes.bytes.get() + writes.length, in, n);
    writes.length += n;
    position += n;
    in += n;
    count -= n;
    if (writes.length == WriteBufferSize) Flush(where);
  }
}

void BufferedFile::Close(const Place& where) {
  Flush(where);
  reads.length = 0;
  file.Close(where);
}

void BufferedFile::Truncate(const Place& where) {
  Flush(where);
  reads.length = 0;
  file.Truncate(where);
}

}  // namespace quilvex::platform
