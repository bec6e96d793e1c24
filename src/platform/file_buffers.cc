// The reserve of data-file buffers, taken ahead of the key buffer pool.
#include "platform/file_buffers.h"

namespace quilvex::platform {

namespace {

// More than any sort asks for: a read and a write buffer for every file it has open at once.
constexpr uint32_t MaxReservedBuffers = 32;

struct Reserve {
  std::unique_ptr<char[]> buffers[MaxReservedBuffers];
  uint32_t held = 0;
};

Reserve& TheReserve() {
  static Reserve reserve;
  return reserve;
}

}  // namespace

void ReserveFileBuffers(uint32_t count) {
  Reserve& reserve = TheReserve();
  if (count > MaxReservedBuffers) count = MaxReservedBuffers;
  while (reserve.held < count) {
    // A refused allocation is reported (203) by the program's out-of-memory report.
    reserve.buffers[reserve.held++].reset(new char[FileBufferSize]);
  }
}

std::unique_ptr<char[]> TakeReservedFileBuffer() {
  Reserve& reserve = TheReserve();
  if (reserve.held == 0) return nullptr;
  return std::move(reserve.buffers[--reserve.held]);
}

}  // namespace quilvex::platform
