// The program's exit chain: one head handler; running the chain takes the head, clears it and
// calls it, so each handler may put the one it replaced back at the head to continue the chain.
// The platform's own steps run before and after the handlers.
#include "platform/exit_chain.h"

#include <unistd.h>

namespace quilvex::platform {

namespace {
ExitProc chainHead = nullptr;
ExitProc finalStep = nullptr;
ExitProc stepBeforeWayOut = nullptr;
bool exitStarted = false;
ExitProc wayOutSteps[WayOutStepCount] = {};

// Runs the platform's steps from `first` up to (not including) `end`.
void RunWayOutSteps(WayOutStep first, int end) {
  for (int i = static_cast<int>(first); i < end; ++i) {
    if (wayOutSteps[i] != nullptr) wayOutSteps[i]();
  }
}
}  // namespace

void SetWayOutStep(WayOutStep which, ExitProc step) { wayOutSteps[static_cast<int>(which)] = step; }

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
  // Before anything else: no thread reads or writes from here on.
  RunWayOutSteps(WayOutStep::StopWorkerPool, static_cast<int>(WayOutStep::RemoveHiddenCopies));
  while (chainHead != nullptr) {
    ExitProc handler = chainHead;
    chainHead = nullptr;
    handler();
  }
  // After the handlers, which may still put a copy in place or back.
  RunWayOutSteps(WayOutStep::RemoveHiddenCopies, WayOutStepCount);
}

void SetFinalExitStep(ExitProc step) { finalStep = step; }

void ExitProgram(int exitCode) {
  RunExitChain();
  if (finalStep != nullptr) finalStep();  // last: nothing else is flushed
  _exit(exitCode & 0xFF);
}

}  // namespace quilvex::platform
