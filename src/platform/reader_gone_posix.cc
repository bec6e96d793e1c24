// The way out when the reader has gone, over POSIX signals: the disposition of SIGPIPE that
// the program inherited, noted before it is ignored, and the death by SIGPIPE at the end.
#include <signal.h>
#include <unistd.h>

#include "platform/exit_chain.h"
#include "platform/reader_gone.h"
#include "platform/terminal_mode.h"

namespace quilvex::platform {

namespace {
bool noted = false;
bool ignoredAtStart = false;
ExitProc stepWhenReaderGone = nullptr;

// Restores the default action of SIGPIPE, lets it through on this thread and raises it.
[[noreturn]] void DieOfBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the signal ends the process as it returns
}
}  // namespace

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  if (noted) return;
  noted = true;
  ignoredAtStart = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN;
}

bool ReaderGoneEndsQuietly() { return !ignoredAtStart; }

void SetStepWhenReaderGone(ExitProc step) { stepWhenReaderGone = step; }

void EndAsReaderGone() {
  // Nothing is taken over from the helpers (that could report what no one reads now): they are
  // stopped, and their provisional files erased, as the chain begins.
  SetStepBeforeWayOut(nullptr);
  RunExitChain();
  const ExitProc step = stepWhenReaderGone;
  stepWhenReaderGone = nullptr;
  if (step != nullptr) step();
  // The terminal as found; the console's pending rows are not written.
  SetTerminalMode(TerminalMode::AsFound);
  DieOfBrokenPipe();
}

}  // namespace quilvex::platform
