// The file layer's I/O worker: one background thread that performs the pwrite of a full write
// buffer or the pread of a read-ahead while the program goes on with its work. Each open file
// has at most one transfer in flight, so the order of a file's own writes is kept; the file
// waits for it before anything that must see the file's bytes. The worker only records what
// happened (bytes moved, errno); the failure report is made by the waiting file, at the
// waiting call's place, so a failure is always reported at the same point of the program.
#pragma once

#include <atomic>
#include <cstdint>

namespace quilvex::platform::io {

enum class TransferKind { Write, Read };

struct Transfer {
  TransferKind kind = TransferKind::Write;
  int fd = -1;
  bool positioned = true;  // pwrite/pread at `at`; otherwise write/read in sequence
  char* bytes = nullptr;
  uint32_t count = 0;
  uint64_t at = 0;

  // Results, valid once the transfer is finished.
  uint32_t moved = 0;     // bytes written or read (a read stops early only at the end)
  int error = 0;          // errno of a failed call, 0 when none failed
  bool noProgress = false;  // a write that moved 0 bytes

  std::atomic<bool> finished{true};
  Transfer* next = nullptr;  // the worker's queue
};

// Starts the worker on first use; false when it cannot run (the caller then does its
// transfers itself, as before).
bool WorkerAvailable();

// Queues the transfer for the worker (WorkerAvailable() must have been true).
void Submit(Transfer& transfer);

// Waits until the transfer is finished; after this the worker no longer touches it.
void Await(Transfer& transfer);

// Performs the transfer in the calling thread (EINTR is retried, short transfers continued).
void Perform(Transfer& transfer);

}  // namespace quilvex::platform::io
