// Standard input over POSIX: told by the identity of descriptor 0; a stream there is copied with
// read(2) into an unnamed file of the current directory (unnamed_file_posix.h), waiting for its
// bytes in ppoll with the break key let through only inside the wait.
#include "platform/standard_input_posix.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/failure_report.h"
#include "platform/file_facts_posix.h"
#include "platform/file_state_posix.h"
#include "platform/interrupted.h"
#include "platform/keyboard_break.h"
#include "platform/name_lookup.h"
#include "platform/standard_input.h"
#include "platform/unnamed_file_posix.h"

namespace quilvex::platform {

namespace {

int copyDescriptor = -1;  // the copy of a stream on descriptor 0, held to the end of the run
bool taken = false;

// A pipe, FIFO, socket or terminal: bytes that can be read once only.
bool IsStream(const struct stat& info, int fd) {
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || ::isatty(fd) == 1;
}

// Reads the next bytes of descriptor 0 into `buffer`, waiting for them with SIGINT blocked but
// inside the wait, so that a press between the look at a noted break and the wait cannot be
// missed: it ends the wait at once, and the run with it. Returns the bytes read, 0 at the end.
ssize_t ReadWaiting(std::span<uint8_t> buffer, const Place& where) {
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  sigset_t waitMask = previous;
  sigdelset(&waitMask, SIGINT);
  auto restore = [&] { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); };
  for (;;) {
    if (BreakPending()) {
      restore();
      ConsoleActOnBreak();  // ends the run ("^C", 255)
      ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::ppoll(&in, 1, nullptr, &waitMask) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      restore();
      ReportFailure(FailureNumberForErrno(error, IoDirection::Read), where);
    }
    // Ready: bytes, the end, or an error, which the read tells.
    const ssize_t n =
        RetryInterrupted([&] { return ::read(STDIN_FILENO, buffer.data(), buffer.size()); });
    const int error = errno;
    restore();
    if (n < 0) ReportFailure(FailureNumberForErrno(error, IoDirection::Read), where);
    return n;
  }
}

}  // namespace

bool NamesStandardInput(const std::string& name) {
  struct stat named {
  }, input{};
  if (name.empty() || ::stat(ResolveFileName(name).c_str(), &named) != 0) return false;
  if (::fstat(STDIN_FILENO, &input) != 0) return false;
  if (IdentityOf(named) != IdentityOf(input)) return false;
  return S_ISREG(input.st_mode) || IsStream(input, STDIN_FILENO);
}

void CopyStandardInput(std::span<uint8_t> buffer, Place where) {
  struct stat input {};
  if (copyDescriptor >= 0 || ::fstat(STDIN_FILENO, &input) != 0 || !IsStream(input, STDIN_FILENO))
    return;
  const int copy = CreateUnnamedFileHere();
  if (copy < 0) ReportFailure(FailureNumberForErrno(errno, IoDirection::Write), where);
  NoteStandardInputTaken();
  uint64_t size = 0;
  while (const ssize_t n = ReadWaiting(buffer, where)) {
    const int failure =
        WriteAllOut(copy, Placement::AtPosition, reinterpret_cast<const char*>(buffer.data()),
                    static_cast<uint32_t>(n), size);
    if (failure != 0) ReportFailure(failure, where);
    size += static_cast<uint64_t>(n);
  }
  copyDescriptor = copy;
}

bool StandardInputTaken() { return taken; }

void NoteStandardInputTaken() {
  taken = true;
  ConsoleLeaveStandardInput();
}

int StandardInputFileDescriptor() {
  if (copyDescriptor >= 0) return copyDescriptor;
  struct stat input {};
  if (::fstat(STDIN_FILENO, &input) != 0) return -1;
  if (S_ISREG(input.st_mode)) return STDIN_FILENO;
  errno = EBADF;
  return -1;
}

}  // namespace quilvex::platform
