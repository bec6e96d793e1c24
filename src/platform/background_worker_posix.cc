// The background worker over a POSIX thread with a small fixed stack and every signal blocked
// (signals stay with the main thread, as in a program of one thread). Its jobs (block writes
// and the emptying of merged run files) wait in one fixed ring and carry their number in the
// order handed over; the program and the worker meet under one mutex. The emptying runs on
// the same thread as the writes: on the machine measured, pages freed on another thread than
// the one that takes them again made the kernel's page allocation far slower (a thread of its
// own for the emptying cost up to half the run's time more on data the page cache holds). The
// code keeps two lanes, of which only the first has a thread. The way out may begin in a signal
// handler (a fault on a mapped input's page): waiting for the lanes and erasing the files created
// since a failed job then take no lock, only atomic counts, short sleeps and plain system calls.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/background_worker.h"
#include "platform/failure_report.h"
#include "platform/file_buffers.h"

namespace quilvex::platform {

namespace {

constexpr size_t WorkerStackSize = 64 * 1024;
constexpr uint32_t RingSize = 16;
constexpr uint64_t NoJob = ~uint64_t{0};
constexpr uint32_t SpinRounds = 4000;
// Run files created while merged ones are emptied: one per merge that overlaps the emptying.
constexpr uint32_t CreatedFileSlots = 8;
constexpr size_t CreatedNameLength = 32;  // "$SortKey.65535" and the like

enum class JobKind : uint8_t { Write, TruncateAndClose };

struct Job {
  JobKind kind = JobKind::Write;
  uint64_t number = 0;  // in the order handed over
  int fd = -1;
  const char* bytes = nullptr;
  uint32_t count = 0;
  uint64_t at = 0;
  std::source_location place;       // of the write, or of the truncation
  std::source_location otherPlace;  // of the close
};

struct Lane {
  Job ring[RingSize];
  std::atomic<uint64_t> handedOver{0};  // jobs put into the ring
  std::atomic<uint64_t> done{0};        // jobs finished (or dropped after a failure)
  bool running = false;
  // Set, with its number and place, before the failed job counts as done.
  int failureNumber = 0;
  uint64_t failedJob = NoJob;
  std::source_location failurePlace;
};

struct CreatedFile {
  char name[CreatedNameLength];
  FileIdentity identity;
  uint64_t after;  // jobs handed over before its creation
};

struct Worker {
  std::mutex lock;
  std::condition_variable changed;
  Lane writes;
  Lane emptying;
  std::atomic<uint64_t> jobs{0};             // jobs handed over to either lane
  std::atomic<uint64_t> emptyingPending{0};  // emptying jobs handed over and not yet done
  std::atomic<bool> closed{false};           // the way out has begun: no job is taken any more
  std::unique_ptr<char[]> spare;             // the block the next write is exchanged for
  std::unique_ptr<char[]> inFlight;          // the block being written
  CreatedFile created[CreatedFileSlots];
  uint32_t createdCount = 0;   // only the program's thread touches these
  uint64_t failedJob = NoJob;  // after the way out began
};

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

// Runs one job; returns 0 or the failure number, with its place.
int RunJob(const Job& job, std::source_location& place) {
  place = job.place;
  if (job.kind == JobKind::Write) {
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

// The earliest failed job of both lanes (NoJob when none failed); the caller holds the lock
// or the lanes are idle.
const Lane* EarliestFailure(const Worker& w) {
  const Lane* first = nullptr;
  for (const Lane* lane : {&w.writes, &w.emptying}) {
    if (lane->failedJob != NoJob && (!first || lane->failedJob < first->failedJob)) first = lane;
  }
  return first;
}

// Waits a little without sleeping until `ready` holds: a thread put to sleep and woken again
// costs more than the wait between two blocks of a merge (on a virtual machine above all,
// where that is the kernel's time twice over), so the worker and the program each spin for
// about a hundred microseconds before they sleep.
template <typename Ready>
void SpinFor(Ready ready) {
  for (uint32_t round = 0; round < SpinRounds && !ready(); ++round) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

void RunLane(Lane& lane) {
  Worker& w = TheWorker();
  std::unique_lock<std::mutex> guard(w.lock);
  for (;;) {
    if (lane.handedOver.load() == lane.done.load()) {
      guard.unlock();
      SpinFor([&] { return lane.handedOver.load() > lane.done.load(); });
      guard.lock();
    }
    w.changed.wait(guard, [&] { return lane.handedOver.load() > lane.done.load(); });
    const Job job = lane.ring[lane.done.load() % RingSize];
    // Nothing runs after a failed job, in this lane or the other.
    const Lane* failed = EarliestFailure(w);
    if (!failed || failed->failedJob > job.number) {
      guard.unlock();
      std::source_location place;
      const int failure = RunJob(job, place);
      guard.lock();
      if (failure != 0) {
        lane.failureNumber = failure;
        lane.failedJob = job.number;
        lane.failurePlace = place;
      }
    }
    if (job.kind == JobKind::Write) w.spare = std::move(w.inFlight);
    if (job.kind == JobKind::TruncateAndClose) w.emptyingPending.fetch_sub(1);
    lane.done.fetch_add(1);
    w.changed.notify_all();
  }
}

void* RunWrites(void*) {
  RunLane(TheWorker().writes);
  return nullptr;
}

bool Idle(const Lane& lane) { return lane.done.load() == lane.handedOver.load(); }

// Puts a job into a lane's ring, waiting for room; the caller holds the lock.
void HandOver(Worker& w, Lane& lane, std::unique_lock<std::mutex>& guard, Job job) {
  w.changed.wait(guard, [&] { return lane.handedOver.load() - lane.done.load() < RingSize; });
  job.number = w.jobs.fetch_add(1);
  lane.ring[lane.handedOver.load() % RingSize] = job;
  lane.handedOver.fetch_add(1);
  w.changed.notify_all();
}

bool StartThread(void* (*body)(void*)) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  bool started = ::pthread_attr_setstacksize(&attributes, WorkerStackSize) == 0 &&
                 ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  if (started) {
    // The thread starts with every signal blocked, so that none is ever handled on it.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    started = ::pthread_create(&thread, &attributes, body, nullptr) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ::pthread_attr_destroy(&attributes);
  return started;
}

// Erases the files created after the failed job, where they still are the files created.
void EraseCreatedAfter(Worker& w, uint64_t failedJob) {
  for (uint32_t i = 0; i < w.createdCount; ++i) {
    const CreatedFile& f = w.created[i];
    if (f.after <= failedJob) continue;
    struct stat info {};
    if (::lstat(f.name, &info) != 0) continue;
    if (info.st_dev != f.identity.device || info.st_ino != f.identity.inode) continue;
    ::unlink(f.name);
  }
  w.createdCount = 0;
}

}  // namespace

bool StartBackgroundWorker() {
  Worker& w = TheWorker();
  if (w.writes.running) return true;
  // Cores this process may run on (a CPU affinity of one core counts as one core).
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2) return false;
  // Under an address-space limit the pool is sized from what the limit leaves: nothing may
  // take from that.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  w.spare.reset(new (std::nothrow) char[FileBufferSize]);
  if (!w.spare) return false;
  if (!StartThread(RunWrites)) {
    w.spare.reset();
    return false;
  }
  w.writes.running = true;
  return true;
}

bool BackgroundWorkerRunning() {
  Worker& w = TheWorker();
  return w.writes.running && !w.closed.load();
}

void SettleBackgroundWork() {
  Worker& w = TheWorker();
  if (!w.writes.running || w.closed.load()) return;
  std::unique_lock<std::mutex> guard(w.lock);
  w.changed.wait(guard, [&] { return Idle(w.writes) && Idle(w.emptying); });
  const Lane* failed = EarliestFailure(w);
  if (!failed) {
    w.createdCount = 0;  // nothing to take back any more
    return;
  }
  const int failure = failed->failureNumber;
  const std::source_location place = failed->failurePlace;
  guard.unlock();
  ReportFailure(failure, place);  // which takes back what came after the failed job
}

void SettleBackgroundWrites() {
  Worker& w = TheWorker();
  if (!w.writes.running || w.closed.load()) return;
  std::unique_lock<std::mutex> guard(w.lock);
  w.changed.wait(guard, [&] { return Idle(w.writes); });
  const bool failed = w.writes.failedJob != NoJob;
  guard.unlock();
  if (failed) SettleBackgroundWork();  // an earlier emptying may have failed first
}

bool FinishBackgroundWork(int& failureNumber, std::source_location& where) {
  Worker& w = TheWorker();
  if (!w.writes.running || w.closed.exchange(true)) return false;
  // No lock: this may run in a signal handler. Only the program hands jobs over, and it is
  // here now, so the counts handed over stay as they are.
  for (Lane* lane : {&w.writes, &w.emptying}) {
    const uint64_t all = lane->handedOver.load();
    while (lane->done.load() != all) {
      const timespec pause{0, 100000};
      ::nanosleep(&pause, nullptr);
    }
  }
  const Lane* failed = EarliestFailure(w);
  if (!failed) return false;
  w.failedJob = failed->failedJob;
  EraseCreatedAfter(w, w.failedJob);
  failureNumber = failed->failureNumber;
  where = failed->failurePlace;
  return true;
}

bool EmptyingBehindRunning() { return BackgroundWorkerRunning(); }

bool EmptyingPending() {
  Worker& w = TheWorker();
  return w.emptyingPending.load() > 0 && !w.closed.load();
}

uint64_t BackgroundJobsHandedOver() { return TheWorker().jobs.load(); }

uint64_t FailedBackgroundJob() { return TheWorker().failedJob; }

bool HasRoomForCreatedFile() { return TheWorker().createdCount < CreatedFileSlots; }

void NoteCreatedFile(const char* name, FileIdentity identity) {
  Worker& w = TheWorker();
  CreatedFile& f = w.created[w.createdCount++];
  std::strncpy(f.name, name, CreatedNameLength - 1);
  f.name[CreatedNameLength - 1] = '\0';
  f.identity = identity;
  f.after = w.jobs.load();
}

void WriteBehind(int fd, std::unique_ptr<char[]>& buffer, uint32_t count, uint64_t at,
                 const std::source_location& where) {
  Worker& w = TheWorker();
  SpinFor([&] { return Idle(w.writes); });
  std::unique_lock<std::mutex> guard(w.lock);
  // The spare block comes back when the write before this one is done.
  w.changed.wait(guard, [&] { return static_cast<bool>(w.spare); });
  if (w.writes.failedJob != NoJob) {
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
  HandOver(w, w.writes, guard, job);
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
  w.emptyingPending.fetch_add(1);
  HandOver(w, w.writes, guard, job);
}

}  // namespace quilvex::platform
