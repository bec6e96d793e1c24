// The program's exit chain: one head handler; running the chain takes the head, clears it and
// calls it, so each handler may put the one it replaced back at the head to continue the chain.
// The hidden copies still listed are removed last.
#include "platform/exit_chain.h"

#include <unistd.h>

#include "platform/helper_threads.h"
#include "platform/hidden_copy.h"

namespace quilvex::platform {

namespace {
ExitProc chainHead = nullptr;
ExitProc finalStep = nullptr;
ExitProc stepBeforeWayOut = nullptr;
bool exitStarted = false;
}  // namespace

ExitProc ExitChainHead() { return chainHead; }

void SetExitChainHead(ExitProc handler) { chainHead = handler; }

bool ExitInProgress() { return exitStarted; }

void SetStepBeforeWayOut(ExitProc step) { stepBeforeWayOut = step; }

void RunStepBeforeWayOut() {
  const ExitProc step = stepBeforeWayOut;
  stepBeforeWayOut = nullptr;
  if (step != nullptr) step();
}

void RunExitChain() {
  RunStepBeforeWayOut();  // before the way out begins: it may still report a failure itself
  exitStarted = true;
  StopHelperThreads();  // before anything else: no helper reads or writes from here on
  while (chainHead != nullptr) {
    ExitProc handler = chainHead;
    chainHead = nullptr;
    handler();
  }
  RemoveHiddenCopies();  // after the handlers, which may still put a copy in place or back
}

void SetFinalExitStep(ExitProc step) { finalStep = step; }

void ExitProgram(int exitCode) {
  RunExitChain();
  if (finalStep != nullptr) finalStep();  // last: nothing else is flushed
  _exit(exitCode & 0xFF);
}

}  // namespace quilvex::platform
