// The background worker over a POSIX thread with a small fixed stack and every signal blocked
// (signals stay with the main thread, as in a program of one thread). Its jobs wait in a
// fixed ring; the program and the worker meet under one mutex. The way out may begin in a
// signal handler (a fault on a mapped input's page): waiting for the worker then takes no
// lock, only atomic counts and short sleeps.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/background_worker.h"
#include "platform/failure_report.h"
#include "platform/file_buffers.h"

namespace quilvex::platform {

namespace {

constexpr size_t WorkerStackSize = 64 * 1024;
constexpr uint32_t RingSize = 16;

enum class JobKind : uint8_t { Write, TruncateAndClose };

struct Job {
  JobKind kind = JobKind::Write;
  int fd = -1;
  const char* bytes = nullptr;
  uint32_t count = 0;
  uint64_t at = 0;
  std::source_location place;       // of the write, or of the truncation
  std::source_location otherPlace;  // of the close
};

struct Worker {
  std::mutex lock;
  std::condition_variable changed;
  Job ring[RingSize];
  std::atomic<uint64_t> handedOver{0};  // jobs put into the ring
  std::atomic<uint64_t> done{0};        // jobs finished (or dropped after a failure)
  bool running = false;
  std::atomic<bool> closed{false};  // the way out has begun: no job is taken any more
  // Set, with its place, before the failed job counts as done.
  int failureNumber = 0;
  std::source_location failurePlace;
  std::unique_ptr<char[]> spare;     // the block the next write is exchanged for
  std::unique_ptr<char[]> inFlight;  // the block being written
};

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

// Runs one job; returns 0 or the failure number, with its place.
int RunJob(const Job& job, std::source_location& place) {
  if (job.kind == JobKind::Write) {
    place = job.place;
    const char* bytes = job.bytes;
    uint32_t count = job.count;
    uint64_t at = job.at;
    while (count > 0) {
      ssize_t n = ::pwrite(job.fd, bytes, count, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailureNumberForErrno(errno, IoDirection::Write);
      if (n == 0) return FailureShortWrite;
      bytes += n;
      count -= static_cast<uint32_t>(n);
      at += static_cast<uint64_t>(n);
    }
    return 0;
  }
  place = job.place;
  int result;
  do {
    result = ::ftruncate(job.fd, 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return FailureNumberForErrno(errno, IoDirection::Write);
  place = job.otherPlace;
  if (::close(job.fd) != 0 && errno != EINTR) {
    return FailureNumberForErrno(errno, IoDirection::Write);
  }
  return 0;
}

void* WorkerLoop(void*) {
  Worker& w = TheWorker();
  std::unique_lock<std::mutex> guard(w.lock);
  for (;;) {
    w.changed.wait(guard, [&] { return w.handedOver > w.done; });
    const Job job = w.ring[w.done % RingSize];
    if (w.failureNumber == 0) {
      guard.unlock();
      std::source_location place;
      const int failure = RunJob(job, place);
      guard.lock();
      if (failure != 0) {
        w.failureNumber = failure;
        w.failurePlace = place;
      }
    }
    if (job.kind == JobKind::Write) w.spare = std::move(w.inFlight);
    ++w.done;
    w.changed.notify_all();
  }
  return nullptr;
}

// Waits for every job handed over; the caller holds the lock.
void WaitUntilIdle(Worker& w, std::unique_lock<std::mutex>& guard) {
  w.changed.wait(guard, [&] { return w.done == w.handedOver; });
}

// Puts a job into the ring, waiting for room; the caller holds the lock.
void HandOver(Worker& w, std::unique_lock<std::mutex>& guard, const Job& job) {
  w.changed.wait(guard, [&] { return w.handedOver - w.done < RingSize; });
  w.ring[w.handedOver % RingSize] = job;
  ++w.handedOver;
  w.changed.notify_all();
}

}  // namespace

bool StartBackgroundWorker() {
  Worker& w = TheWorker();
  if (w.running) return true;
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) return false;
  // Under an address-space limit the pool is sized from what the limit leaves: nothing may
  // take from that.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  w.spare.reset(new (std::nothrow) char[FileBufferSize]);
  if (!w.spare) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    w.spare.reset();
    return false;
  }
  bool started = ::pthread_attr_setstacksize(&attributes, WorkerStackSize) == 0 &&
                 ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  if (started) {
    // The thread starts with every signal blocked, so that none is ever handled on it.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    started = ::pthread_create(&thread, &attributes, WorkerLoop, nullptr) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ::pthread_attr_destroy(&attributes);
  if (!started) {
    w.spare.reset();
    return false;
  }
  w.running = true;
  return true;
}

bool BackgroundWorkerRunning() {
  Worker& w = TheWorker();
  return w.running && !w.closed;
}

void SettleBackgroundWork() {
  Worker& w = TheWorker();
  if (!w.running || w.closed) return;
  std::unique_lock<std::mutex> guard(w.lock);
  if (w.done == w.handedOver && w.failureNumber == 0) return;
  WaitUntilIdle(w, guard);
  if (w.failureNumber == 0) return;
  const int failure = w.failureNumber;
  const std::source_location place = w.failurePlace;
  guard.unlock();
  ReportFailure(failure, place);
}

bool FinishBackgroundWork(int& failureNumber, std::source_location& where) {
  Worker& w = TheWorker();
  if (!w.running || w.closed.exchange(true)) return false;
  // No lock: this may run in a signal handler. Only the program hands jobs over, and it is
  // here now, so the count handed over stays as it is.
  const uint64_t all = w.handedOver.load();
  while (w.done.load() != all) {
    const timespec pause{0, 100000};
    ::nanosleep(&pause, nullptr);
  }
  if (w.failureNumber == 0) return false;
  failureNumber = w.failureNumber;
  where = w.failurePlace;
  return true;
}

void WriteBehind(int fd, std::unique_ptr<char[]>& buffer, uint32_t count, uint64_t at,
                 const std::source_location& where) {
  Worker& w = TheWorker();
  std::unique_lock<std::mutex> guard(w.lock);
  // The spare block comes back when the write before this one is done.
  w.changed.wait(guard, [&] { return static_cast<bool>(w.spare) || w.failureNumber != 0; });
  if (w.failureNumber != 0) {
    guard.unlock();
    SettleBackgroundWork();  // reports the earlier failure
  }
  Job job;
  job.kind = JobKind::Write;
  job.fd = fd;
  job.bytes = buffer.get();
  job.count = count;
  job.at = at;
  job.place = where;
  w.inFlight = std::move(buffer);
  buffer = std::move(w.spare);
  HandOver(w, guard, job);
}

void TruncateAndCloseBehind(int fd, const std::source_location& truncatePlace,
                            const std::source_location& closePlace) {
  Worker& w = TheWorker();
  std::unique_lock<std::mutex> guard(w.lock);
  Job job;
  job.kind = JobKind::TruncateAndClose;
  job.fd = fd;
  job.place = truncatePlace;
  job.otherPlace = closePlace;
  HandOver(w, guard, job);
}

}  // namespace quilvex::platform
