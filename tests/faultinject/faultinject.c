/* Fault injection for the reliability tests, loaded into QuilvexC with LD_PRELOAD.
 *
 * It wraps the file system calls the program makes for its data files and makes one chosen
 * call fail with a chosen errno, without any change to the program itself.
 *
 *   QUILVEX_FAULT="kind:N:ERRNO"    the Nth call (1-based) of that kind fails with ERRNO
 *   QUILVEX_FAULT="kind:N+:ERRNO"   the Nth call and every later one of that kind fail
 *   QUILVEX_FAULT="a,b"             several such faults at once (up to four)
 *   QUILVEX_STOP_BEFORE_OPEN=path   stop (SIGSTOP) right before the first open of that path
 *   QUILVEX_FAULT_COUNT_FILE=path   at exit, write "kind count" lines (calls seen per kind)
 *                                   and "injected K" (how many calls were made to fail)
 *
 * Kinds: open (open, open64, openat, openat64 and their fortified forms, creat, fopen),
 * read, pread (pread, pread64), write, pwrite (pwrite, pwrite64), lseek (lseek, lseek64),
 * close, rename (rename, renameat, renameat2), unlink (unlink, unlinkat), fsync (fsync,
 * fdatasync), fstat (fstat, fstat64, fstatat with AT_EMPTY_PATH), ftruncate.
 * ERRNO is a name such as ENOSPC or EIO, or a number. The pseudo-errno SHORT makes a read or
 * write transfer only half the bytes asked for (at least one fewer) instead of failing; STOP
 * stops the process (SIGSTOP) right before the call, which goes through once it is continued,
 * so that a test can change files or send signals at that exact moment; SLOW makes the calling
 * thread sleep 100 ms before the call, which then goes on to the other faults of the list or
 * through (it is not counted as injected), so that a test can hold one thread back.
 *
 * What is counted: only data-file traffic. An fd-based call counts when its descriptor came
 * from a counted open (so the console on fds 0-2, pipes and anything the C library opens for
 * itself are never counted or faulted). An open counts unless its path lies under /proc,
 * /sys, /dev, /etc, /usr or /lib (libraries, locale files, devices). rename and unlink always
 * count. Only this library reads these variables; the program never sees them.
 *
 * The kernel's figures of dirty pages are hidden: an open of /proc/meminfo or of a file under
 * /proc/sys/vm/ fails with ENOENT. The program sizes its writeback budget from them: were its
 * calls past the budget ever to differ from those below it, with the machine's figures the calls
 * a run makes would depend on how many pages the other programs of the machine hold dirty at its
 * start, and the counting run and a faulted run (or a run on one core and one with helpers) would
 * number their calls differently. Without the figures every run measures no budget, as on a
 * kernel that does not show them, and makes the same calls. The machine's load (/proc/loadavg)
 * is hidden the same way: the program starts no more workers than the cores other work leaves
 * idle, so with it a run on a busy machine would take the one-thread road where the counting run
 * took the workers' (and the tests of the workers would test one thread). Without it every run
 * starts the workers its cores allow.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum Kind {
  K_OPEN,
  K_READ,
  K_PREAD,
  K_WRITE,
  K_PWRITE,
  K_LSEEK,
  K_CLOSE,
  K_RENAME,
  K_UNLINK,
  K_FSYNC,
  K_FSTAT,
  K_FTRUNCATE,
  K_COUNT
};
static const char* const kKindNames[K_COUNT] = {"open",   "read",  "pread", "write",
                                                "pwrite", "lseek", "close", "rename",
                                                "unlink", "fsync", "fstat", "ftruncate"};

#define SHORT_TRANSFER (-1)
#define STOP_HERE (-2)
#define SLOW_HERE (-3)
#define MAX_TRACKED_FD 65536

static unsigned long g_calls[K_COUNT];
static unsigned long g_injected;
static int g_configured;
static unsigned char g_dataFd[MAX_TRACKED_FD];
static int g_countsWritten;

struct ErrnoName {
  const char* name;
  int value;
};
static const struct ErrnoName kErrnoNames[] = {{"EPERM", EPERM},
                                               {"ENOENT", ENOENT},
                                               {"EINTR", EINTR},
                                               {"EIO", EIO},
                                               {"EBADF", EBADF},
                                               {"EAGAIN", EAGAIN},
                                               {"ENOMEM", ENOMEM},
                                               {"EACCES", EACCES},
                                               {"EEXIST", EEXIST},
                                               {"EXDEV", EXDEV},
                                               {"ENOTDIR", ENOTDIR},
                                               {"EISDIR", EISDIR},
                                               {"EINVAL", EINVAL},
                                               {"ENFILE", ENFILE},
                                               {"EMFILE", EMFILE},
                                               {"ETXTBSY", ETXTBSY},
                                               {"EFBIG", EFBIG},
                                               {"ENOSPC", ENOSPC},
                                               {"ESPIPE", ESPIPE},
                                               {"EROFS", EROFS},
                                               {"ENAMETOOLONG", ENAMETOOLONG},
                                               {"EDQUOT", EDQUOT},
                                               {"ELOOP", ELOOP},
                                               {"EOVERFLOW", EOVERFLOW},
                                               {NULL, 0}};

/* One fault: the Nth call of a kind (and every later one when sticky) gets the errno. */
struct Fault {
  int kind;
  unsigned long call;
  int sticky;
  int errnoValue;
};
#define MAX_FAULTS 8
static struct Fault g_faults[MAX_FAULTS];
static int g_faultCount;

/* Parses one "kind:N[+]:ERRNO" of the list; ignores it when it is malformed. */
static void ConfigureOne(const char* spec, size_t length) {
  char text[64];
  if (length == 0 || length >= sizeof text || g_faultCount == MAX_FAULTS) return;
  memcpy(text, spec, length);
  text[length] = '\0';
  char kind[32];
  size_t i = 0;
  while (text[i] && text[i] != ':' && i + 1 < sizeof kind) {
    kind[i] = text[i];
    i++;
  }
  kind[i] = '\0';
  if (text[i] != ':') return;
  const char* p = text + i + 1;
  char* end = NULL;
  unsigned long n = strtoul(p, &end, 10);
  if (end == p || n == 0) return;
  int sticky = 0;
  if (*end == '+') {
    sticky = 1;
    end++;
  }
  if (*end != ':') return;
  const char* err = end + 1;
  int value = 0;
  if (strcmp(err, "SHORT") == 0) {
    value = SHORT_TRANSFER;
  } else if (strcmp(err, "STOP") == 0) {
    value = STOP_HERE;
  } else if (strcmp(err, "SLOW") == 0) {
    value = SLOW_HERE;
  } else if (*err >= '0' && *err <= '9') {
    value = atoi(err);
  } else {
    for (const struct ErrnoName* e = kErrnoNames; e->name; e++) {
      if (strcmp(e->name, err) == 0) value = e->value;
    }
  }
  if (value == 0) return;
  int kindNumber = -1;
  for (int k = 0; k < K_COUNT; k++) {
    if (strcmp(kKindNames[k], kind) == 0) kindNumber = k;
  }
  if (kindNumber < 0) return;
  struct Fault* fault = &g_faults[g_faultCount++];
  fault->kind = kindNumber;
  fault->call = n;
  fault->sticky = sticky;
  fault->errnoValue = value;
}

static void Configure(void) {
  if (g_configured) return;
  g_configured = 1;
  const char* spec = getenv("QUILVEX_FAULT");
  if (!spec) return;
  while (*spec) {
    const char* comma = strchr(spec, ',');
    size_t length = comma ? (size_t)(comma - spec) : strlen(spec);
    ConfigureOne(spec, length);
    spec += length;
    if (*spec == ',') spec++;
  }
}

/* Counts one call of the kind; returns the errno to fail it with (or SHORT_TRANSFER), 0 to let
 * it through. A STOP fault stops the process here (SIGSTOP) and lets the call through once it
 * is continued. The counts are atomic: the program's worker threads make calls too. */
static int CountCall(int kind) {
  Configure();
  unsigned long n = __atomic_add_fetch(&g_calls[kind], 1, __ATOMIC_SEQ_CST);
  for (int i = 0; i < g_faultCount; i++) {
    const struct Fault* fault = &g_faults[i];
    if (kind != fault->kind) continue;
    if (n == fault->call || (fault->sticky && n > fault->call)) {
      if (fault->errnoValue == SLOW_HERE) {
        const struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, NULL);
        continue;
      }
      __atomic_add_fetch(&g_injected, 1, __ATOMIC_SEQ_CST);
      if (fault->errnoValue == STOP_HERE) {
        raise(SIGSTOP);
        return 0;
      }
      return fault->errnoValue;
    }
  }
  return 0;
}

static int IsDataFd(int fd) {
  return fd > 2 && fd < MAX_TRACKED_FD && __atomic_load_n(&g_dataFd[fd], __ATOMIC_RELAXED);
}

static void TrackFd(int fd) {
  if (fd > 2 && fd < MAX_TRACKED_FD) __atomic_store_n(&g_dataFd[fd], 1, __ATOMIC_RELAXED);
}

static int IsDataPath(const char* path) {
  static const char* const kSystem[] = {"/proc/", "/sys/", "/dev/", "/etc/", "/usr/", "/lib", NULL};
  if (!path) return 0;
  for (int i = 0; kSystem[i]; i++) {
    if (strncmp(path, kSystem[i], strlen(kSystem[i])) == 0) return 0;
  }
  return 1;
}

/* The kernel's figures of dirty pages, which no run under this library may see (see the top). */
static int IsHiddenKernelFigure(const char* path) {
  return path && (strcmp(path, "/proc/meminfo") == 0 || strcmp(path, "/proc/loadavg") == 0 ||
                  strncmp(path, "/proc/sys/vm/", 13) == 0);
}

static void* Real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    static const char msg[] = "faultinject: missing symbol\n";
    long ignored = syscall(SYS_write, 2, msg, sizeof msg - 1); /* write() itself is faulted */
    (void)ignored;
    abort();
  }
  return f;
}

/* The program's worker threads call some of these too: the cached pointer and the fd
 * table are read and written atomically. */
#define REAL(fn, type)                                                     \
  static type real_##fn##_cached;                                          \
  type real_##fn = __atomic_load_n(&real_##fn##_cached, __ATOMIC_ACQUIRE); \
  if (!real_##fn) {                                                        \
    real_##fn = (type)Real(#fn);                                           \
    __atomic_store_n(&real_##fn##_cached, real_##fn, __ATOMIC_RELEASE);    \
  }

static void WriteCounts(void) {
  if (g_countsWritten) return;
  g_countsWritten = 1;
  const char* path = getenv("QUILVEX_FAULT_COUNT_FILE");
  if (!path || !*path) return;
  /* Raw system calls, so that writing the counts is itself neither counted nor faulted. */
  typedef int (*OpenFn)(const char*, int, ...);
  typedef ssize_t (*WriteFn)(int, const void*, size_t);
  typedef int (*CloseFn)(int);
  OpenFn o = (OpenFn)Real("open");
  WriteFn w = (WriteFn)Real("write");
  CloseFn c = (CloseFn)Real("close");
  int fd = o(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char line[128];
  for (int k = 0; k < K_COUNT; k++) {
    int len = snprintf(line, sizeof line, "%s %lu\n", kKindNames[k], g_calls[k]);
    if (w(fd, line, (size_t)len) != len) break;
  }
  int len = snprintf(line, sizeof line, "injected %lu\n", g_injected);
  if (w(fd, line, (size_t)len) != len) { /* nothing more to do */
  }
  c(fd);
}

__attribute__((destructor)) static void AtUnload(void) { WriteCounts(); }

void _exit(int status) {
  typedef void (*ExitFn)(int);
  WriteCounts();
  REAL(_exit, ExitFn);
  real__exit(status);
  __builtin_unreachable();
}

void _Exit(int status) {
  typedef void (*ExitFn)(int);
  WriteCounts();
  REAL(_Exit, ExitFn);
  real__Exit(status);
  __builtin_unreachable();
}

/* ---- opening ---------------------------------------------------------------------------- */

static int HasMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

static int CountedOpen(const char* path, int result) {
  (void)path;
  if (result >= 0) TrackFd(result);
  return result;
}

/* QUILVEX_STOP_BEFORE_OPEN=path: the process stops (SIGSTOP) right before its first open of
 * exactly that path, as written by the program. */
static void StopBeforeNamedOpen(const char* path) {
  static int stopped;
  const char* name = getenv("QUILVEX_STOP_BEFORE_OPEN");
  if (stopped || !name || !path || strcmp(name, path) != 0) return;
  stopped = 1;
  raise(SIGSTOP);
}

#define OPEN_BODY(realname, ...)                            \
  typedef int (*Fn)();                                      \
  REAL(realname, Fn);                                       \
  StopBeforeNamedOpen(path);                                \
  if (IsHiddenKernelFigure(path)) {                         \
    errno = ENOENT;                                         \
    return -1;                                              \
  }                                                         \
  if (IsDataPath(path)) {                                   \
    int fault = CountCall(K_OPEN);                          \
    if (fault > 0) {                                        \
      errno = fault;                                        \
      return -1;                                            \
    }                                                       \
    return CountedOpen(path, real_##realname(__VA_ARGS__)); \
  }                                                         \
  return real_##realname(__VA_ARGS__)

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (HasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY(open, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (HasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY(open64, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (HasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY(openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (HasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  OPEN_BODY(openat64, dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) { OPEN_BODY(__open_2, path, flags); }
int __open64_2(const char* path, int flags) { OPEN_BODY(__open64_2, path, flags); }
int __openat_2(int dirfd, const char* path, int flags) {
  OPEN_BODY(__openat_2, dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  OPEN_BODY(__openat64_2, dirfd, path, flags);
}
int creat(const char* path, mode_t mode) { OPEN_BODY(creat, path, mode); }
int creat64(const char* path, mode_t mode) { OPEN_BODY(creat64, path, mode); }

static FILE* CountedFopen(const char* realname, const char* path, const char* how) {
  typedef FILE* (*Fn)(const char*, const char*);
  Fn real = (Fn)Real(realname);
  if (IsHiddenKernelFigure(path)) {
    errno = ENOENT;
    return NULL;
  }
  if (IsDataPath(path)) {
    int fault = CountCall(K_OPEN);
    if (fault > 0) {
      errno = fault;
      return NULL;
    }
    FILE* f = real(path, how);
    if (f) TrackFd(fileno(f));
    return f;
  }
  return real(path, how);
}

FILE* fopen(const char* path, const char* how) { return CountedFopen("fopen", path, how); }
FILE* fopen64(const char* path, const char* how) { return CountedFopen("fopen64", path, how); }

/* ---- transfers -------------------------------------------------------------------------- */

static size_t Shortened(size_t count) { return count > 1 ? count / 2 : count; }

#define TRANSFER_BODY(kind, realname, fd, count, ...) \
  typedef ssize_t (*Fn)();                            \
  REAL(realname, Fn);                                 \
  if (IsDataFd(fd)) {                                 \
    int fault = CountCall(kind);                      \
    if (fault == SHORT_TRANSFER && (count) > 1) {     \
      count = Shortened(count);                       \
    } else if (fault > 0) {                           \
      errno = fault;                                  \
      return -1;                                      \
    }                                                 \
  }                                                   \
  return real_##realname(__VA_ARGS__)

ssize_t read(int fd, void* buf, size_t count) {
  TRANSFER_BODY(K_READ, read, fd, count, fd, buf, count);
}
ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen) {
  (void)buflen;
  TRANSFER_BODY(K_READ, read, fd, count, fd, buf, count);
}
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  TRANSFER_BODY(K_PREAD, pread, fd, count, fd, buf, count, offset);
}
ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  TRANSFER_BODY(K_PREAD, pread64, fd, count, fd, buf, count, offset);
}
ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t buflen) {
  (void)buflen;
  TRANSFER_BODY(K_PREAD, pread, fd, count, fd, buf, count, offset);
}
ssize_t __pread64_chk(int fd, void* buf, size_t count, off_t offset, size_t buflen) {
  (void)buflen;
  TRANSFER_BODY(K_PREAD, pread64, fd, count, fd, buf, count, offset);
}
ssize_t write(int fd, const void* buf, size_t count) {
  TRANSFER_BODY(K_WRITE, write, fd, count, fd, buf, count);
}
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  TRANSFER_BODY(K_PWRITE, pwrite, fd, count, fd, buf, count, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  TRANSFER_BODY(K_PWRITE, pwrite64, fd, count, fd, buf, count, offset);
}

/* ---- other descriptor calls ------------------------------------------------------------- */

#define FD_BODY(kind, type, realname, fd, ...) \
  typedef type (*Fn)();                        \
  REAL(realname, Fn);                          \
  if (IsDataFd(fd)) {                          \
    int fault = CountCall(kind);               \
    if (fault > 0) {                           \
      errno = fault;                           \
      return (type)-1;                         \
    }                                          \
  }                                            \
  return real_##realname(__VA_ARGS__)

off_t lseek(int fd, off_t offset, int whence) {
  FD_BODY(K_LSEEK, off_t, lseek, fd, fd, offset, whence);
}
off_t lseek64(int fd, off_t offset, int whence) {
  FD_BODY(K_LSEEK, off_t, lseek64, fd, fd, offset, whence);
}
int fsync(int fd) { FD_BODY(K_FSYNC, int, fsync, fd, fd); }
int fdatasync(int fd) { FD_BODY(K_FSYNC, int, fdatasync, fd, fd); }
int fstat(int fd, struct stat* st) { FD_BODY(K_FSTAT, int, fstat, fd, fd, st); }
int fstat64(int fd, struct stat64* st) { FD_BODY(K_FSTAT, int, fstat64, fd, fd, st); }
int ftruncate(int fd, off_t length) { FD_BODY(K_FTRUNCATE, int, ftruncate, fd, fd, length); }
int ftruncate64(int fd, off_t length) { FD_BODY(K_FTRUNCATE, int, ftruncate64, fd, fd, length); }

int close(int fd) {
  typedef int (*Fn)(int);
  REAL(close, Fn);
  if (IsDataFd(fd)) {
    __atomic_store_n(&g_dataFd[fd], 0, __ATOMIC_RELAXED);
    int fault = CountCall(K_CLOSE);
    if (fault > 0) {
      /* As on Linux, the descriptor is released even when close reports an error. */
      real_close(fd);
      errno = fault;
      return -1;
    }
  }
  return real_close(fd);
}

int fclose(FILE* f) {
  typedef int (*Fn)(FILE*);
  REAL(fclose, Fn);
  int fd = f ? fileno(f) : -1;
  if (IsDataFd(fd)) {
    __atomic_store_n(&g_dataFd[fd], 0, __ATOMIC_RELAXED);
    int fault = CountCall(K_CLOSE);
    if (fault > 0) {
      real_fclose(f);
      errno = fault;
      return EOF;
    }
  }
  return real_fclose(f);
}

/* ---- names ------------------------------------------------------------------------------ */

#define NAME_BODY(kind, realname, ...) \
  typedef int (*Fn)();                 \
  REAL(realname, Fn);                  \
  int fault = CountCall(kind);         \
  if (fault > 0) {                     \
    errno = fault;                     \
    return -1;                         \
  }                                    \
  return real_##realname(__VA_ARGS__)

int rename(const char* from, const char* to) { NAME_BODY(K_RENAME, rename, from, to); }
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  NAME_BODY(K_RENAME, renameat, fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  NAME_BODY(K_RENAME, renameat2, fromDir, from, toDir, to, flags);
}
int unlink(const char* path) { NAME_BODY(K_UNLINK, unlink, path); }
int unlinkat(int dir, const char* path, int flags) {
  NAME_BODY(K_UNLINK, unlinkat, dir, path, flags);
}
