// The background I/O thread of the file layer (see io_worker_posix.h). It is started lazily,
// with every signal blocked in it, so that a keyboard break always reaches the main thread
// (whose key read relies on being interrupted), and with a small stack, because the program
// also runs under address-space limits. When the thread cannot be created the file layer
// simply stays synchronous. The thread never ends; the process leaves with _exit.
#include "platform/io_worker_posix.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace quilvex::platform::io {

namespace {

constexpr size_t WorkerStackSize = 256 * 1024;
// Sleeping and waking a thread per 64 KiB transfer costs more than the transfer itself (most of
// all in a virtual machine), so both sides first poll for a short while: the worker for the
// next transfer, a waiting file for its transfer to finish.
constexpr auto WorkerPoll = std::chrono::microseconds(500);
constexpr auto AwaitPoll = std::chrono::microseconds(2000);

struct Worker {
  std::mutex lock;
  std::condition_variable queued;    // the sleeping worker waits here for work
  std::condition_variable finished;  // files that stopped polling wait here for their transfer
  Transfer* head = nullptr;
  Transfer* tail = nullptr;
  std::atomic<uint32_t> queuedCount{0};
  bool sleeping = false;
  uint32_t sleepers = 0;  // files waiting on `finished`
  enum { Untried, Running, Unavailable } state = Untried;
};

// Never destroyed: the thread may still be waiting on it while the process ends.
Worker& TheWorker() {
  static Worker* worker = new Worker;
  return *worker;
}

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Polls `ready` for up to `limit`; true when it became true.
template <typename Ready>
bool Poll(Ready ready, std::chrono::microseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (uint32_t spin = 1;; ++spin) {
    if (ready()) return true;
    Relax();
    if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

void* WorkerLoop(void*) {
  Worker& w = TheWorker();
  for (;;) {
    Poll([&] { return w.queuedCount.load(std::memory_order_acquire) > 0; }, WorkerPoll);
    Transfer* t;
    {
      std::unique_lock<std::mutex> guard(w.lock);
      if (!w.head) {
        w.sleeping = true;
        w.queued.wait(guard, [&] { return w.head != nullptr; });
        w.sleeping = false;
      }
      t = w.head;
      w.head = t->next;
      if (!w.head) w.tail = nullptr;
      w.queuedCount.fetch_sub(1, std::memory_order_relaxed);
    }
    Perform(*t);
    bool wake;
    {
      std::lock_guard<std::mutex> guard(w.lock);
      t->finished.store(true, std::memory_order_release);  // the last touch of *t
      wake = w.sleepers > 0;
    }
    if (wake) w.finished.notify_all();
  }
  return nullptr;
}

bool StartWorker() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, WorkerStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);  // inherited by the new thread
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, WorkerLoop, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return result == 0;
}

}  // namespace

bool WorkerAvailable() {
  Worker& w = TheWorker();
  if (w.state == Worker::Untried) {
    std::lock_guard<std::mutex> guard(w.lock);
    w.state = StartWorker() ? Worker::Running : Worker::Unavailable;
  }
  return w.state == Worker::Running;
}

void Submit(Transfer& transfer) {
  Worker& w = TheWorker();
  transfer.finished.store(false, std::memory_order_relaxed);
  transfer.next = nullptr;
  bool wake;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.tail) w.tail->next = &transfer;
    else w.head = &transfer;
    w.tail = &transfer;
    w.queuedCount.fetch_add(1, std::memory_order_release);
    wake = w.sleeping;
  }
  if (wake) w.queued.notify_one();
}

void Await(Transfer& transfer) {
  auto done = [&] { return transfer.finished.load(std::memory_order_acquire); };
  if (Poll(done, AwaitPoll)) return;
  Worker& w = TheWorker();
  std::unique_lock<std::mutex> guard(w.lock);
  ++w.sleepers;
  w.finished.wait(guard, done);
  --w.sleepers;
}

void Perform(Transfer& t) {
  t.moved = 0;
  t.error = 0;
  t.noProgress = false;
  while (t.moved < t.count) {
    char* bytes = t.bytes + t.moved;
    size_t left = t.count - t.moved;
    off_t at = static_cast<off_t>(t.at + t.moved);
    ssize_t n;
    if (t.kind == TransferKind::Write) {
      n = t.positioned ? ::pwrite(t.fd, bytes, left, at) : ::write(t.fd, bytes, left);
    } else {
      n = t.positioned ? ::pread(t.fd, bytes, left, at) : ::read(t.fd, bytes, left);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      t.error = errno;
      return;
    }
    if (n == 0) {
      t.noProgress = t.kind == TransferKind::Write;
      return;  // a read ends at the end of the file
    }
    t.moved += static_cast<uint32_t>(n);
  }
}

}  // namespace quilvex::platform::io
