// The SIGBUS guard over mapped inputs. The fault it catches is synchronous: it happens in a
// copy from the mapping on the main thread, so the handler ends the run with the failure report
// from there, exactly as a failed read at that point would (the rule in mapped_input_guard.h).
#include <signal.h>

#include <array>

#include "platform/failure_report.h"
#include "platform/mapped_input_guard.h"
#include "platform/terminal_mode.h"

namespace quilvex::platform {

namespace {

struct GuardedRange {
  const char* start = nullptr;
  uint64_t length = 0;
};

// One mapping per input file at most, and a few files more that may be open at once.
constexpr size_t MaxGuardedRanges = 16;
std::array<GuardedRange, MaxGuardedRanges> ranges;
bool handlerInstalled = false;

bool InGuardedRange(const void* address) {
  const char* p = static_cast<const char*>(address);
  for (const GuardedRange& range : ranges) {
    if (range.start != nullptr && p >= range.start && p < range.start + range.length) return true;
  }
  return false;
}

void OnBusError(int signal, siginfo_t* info, void*) {
  if (info != nullptr && InGuardedRange(info->si_addr)) {
    // The input lost the bytes the run recorded for it.
    ReportFailure(FailureShortRead);
  }
  // Not a guarded page: the signal's usual effect once the handler returns, with the terminal
  // put back as found first.
  SetTerminalMode(TerminalMode::AsFound);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal, &usual, nullptr);
}

}  // namespace

bool GuardMappedInput(const void* start, uint64_t length) {
  if (!handlerInstalled) {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, nullptr);
    handlerInstalled = true;
  }
  for (GuardedRange& range : ranges) {
    if (range.start == nullptr) {
      range.length = length;
      range.start = static_cast<const char*>(start);
      return true;
    }
  }
  return false;
}

void ReleaseMappedInput(const void* start) {
  for (GuardedRange& range : ranges) {
    if (range.start == start) range = GuardedRange{};
  }
}

}  // namespace quilvex::platform
