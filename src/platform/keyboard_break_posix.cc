// The keyboard break on this platform: Ctrl-C raises SIGINT. Handlers are installed without
// SA_RESTART, so a press ends a waiting key read at once. The console's handler only notes
// the press in a flag that the console reads at its next output or key read.
#include <signal.h>

#include "platform/keyboard_break.h"

namespace quilvex::platform {

namespace {
volatile sig_atomic_t breakNoted = 0;
}  // namespace

BreakHandler CurrentBreakHandler() {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

void SetBreakHandler(BreakHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  sigaction(SIGINT, &action, nullptr);
}

void ConsoleBreakHandler(int) { breakNoted = 1; }

void NoteBreak() { breakNoted = 1; }

void IgnoreBreakHandler(int) {}

bool BreakPending() { return breakNoted != 0; }

void ClearBreakPending() { breakNoted = 0; }

}  // namespace quilvex::platform
