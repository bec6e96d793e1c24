// The I/O failure report: maps errno values to failure numbers, formats the "Runtime error"
// line with a deterministic place, and ends the process with the failure number.
#include "platform/failure_report.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/reader_gone.h"

namespace quilvex::platform {

// The direction matters only for a full disk and for EIO: ENOSPC gives 101 on a write but 5
// otherwise. An errno not listed, such as EPIPE, also becomes 5.
int FailureNumberForErrno(int error, IoDirection direction) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return direction == IoDirection::Write ? FailureShortWrite : 5;
    case EIO:
      if (direction == IoDirection::Write) return 29;
      if (direction == IoDirection::Read) return 30;
      return 5;
    default:
      return 5;
  }
}

FailureLine FormatFailureLine(int failureNumber, uint16_t unit, uint16_t site) {
  FailureLine line{};
  const int length = std::snprintf(line.text, sizeof line.text,
                                   "Runtime error %03d at %04X:%04X.\n", failureNumber, unit, site);
  // snprintf's count leaves out the terminating null. A three-digit number makes 32 characters, so
  // the line fits its 40 bytes uncut and the length matches the text.
  line.length = length > 0 ? static_cast<size_t>(length) : 0;
  return line;
}

uint16_t PlaceUnit(const std::source_location& where) {
  // FNV-1a over the file's base name, folded to 16 bits: the build directory doesn't matter.
  std::string_view path = where.file_name();
  size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;
  for (char c : path) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
    // hash would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}

uint16_t PlaceSite(const std::source_location& where) {
  return static_cast<uint16_t>(where.line());
}

namespace {
// Enough for the console to finish its rows and the report line.
constexpr size_t ReportReserveSize = 16 * 1024;
void* reportReserve = nullptr;
}  // namespace

void KeepReportReserve() {
  // A repeated call keeps the block already held; a failed malloc leaves null, which free accepts.
  if (reportReserve == nullptr) reportReserve = std::malloc(ReportReserveSize);
}

namespace {
thread_local bool failsBackToJob = false;
[[noreturn]] void ReportUnexpectedException() { ReportFailure(FailureUnexpectedException); }
}  // namespace

void InstallUnexpectedExceptionReport() { std::set_terminate(ReportUnexpectedException); }

void FailBackToJobOnThisThread(FailBack failBack) { failsBackToJob = failBack == FailBack::On; }

void ReportFailure(int failureNumber, const std::source_location& where) {
  // Thrown before the reserve or the exit chain is touched, so the process can go on; the failure
  // keeps the original call site.
  if (failsBackToJob) throw JobFailure{failureNumber, where};
  if (failureNumber == FailureReaderGone) {
    if (ReaderGoneEndsQuietly()) EndAsReaderGone();
    failureNumber = FailureNumberForErrno(EPIPE, IoDirection::Write);
  }
  std::free(reportReserve);
  // Cleared because a step of the exit chain may itself report a failure and come back here, which
  // would otherwise free the block twice.
  reportReserve = nullptr;
  RunExitChain();
  ConsoleRestoreKeyboardMode();
  const FailureLine line = FormatFailureLine(failureNumber, PlaceUnit(where), PlaceSite(where));
  ConsoleWriteUnchecked(std::string_view(line.text, line.length));
  ConsoleFlush();
  // _exit flushes no stdio buffers and runs no atexit handlers, so the console must be flushed
  // before it.
  _exit(failureNumber & 0xFF);
}

}  // namespace quilvex::platform
