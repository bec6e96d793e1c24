// The program's exit chain: one head handler; running the chain takes the head, clears it and
// calls it, so each handler may put the one it replaced back at the head to continue the chain.
#include "platform/exit_chain.h"

#include <unistd.h>

#include "platform/console.h"

namespace quilvex::platform {

namespace {
ExitProc chainHead = nullptr;
bool exitStarted = false;
}  // namespace

ExitProc ExitChainHead() { return chainHead; }

void SetExitChainHead(ExitProc handler) { chainHead = handler; }

bool ExitInProgress() { return exitStarted; }

void RunExitChain() {
  exitStarted = true;
  while (chainHead != nullptr) {
    ExitProc handler = chainHead;
    chainHead = nullptr;
    handler();
  }
}

void ExitProgram(int exitCode) {
  RunExitChain();
  ConsoleRestoreKeyboardMode();
  ConsoleFlush();  // last: nothing else is flushed, the console writes to fd 1 itself
  _exit(exitCode & 0xFF);
}

}  // namespace quilvex::platform
