// The exit chain: a head handler that each handler may replace and restore, run once on every
// way out before the process exits; then the final step (the console's: the keyboard mode put
// back and every pending row written out) runs last.
#pragma once

namespace quilvex::platform {

using ExitProc = void (*)();

[[nodiscard]] ExitProc ExitChainHead();
void SetExitChainHead(ExitProc handler);

// The step that runs after the chain on every way out; the console sets it when it comes up.
void SetFinalExitStep(ExitProc step);

// Runs the chain (each handler once, following what each puts at the head), then the final
// step, and ends the process with the exit code.
[[noreturn]] void ExitProgram(int exitCode);

// Runs the chain only (used by the failure report before it writes its line). The step before
// the way out runs first, then the helper threads are stopped and their provisional files
// erased (StopHelperThreads); after the handlers, the hidden copies still listed are removed
// (RemoveHiddenCopies).
void RunExitChain();

// A step the program's thread takes once, before any way out that is not a signal shows
// anything (an abort, a failure report, the exit): the sort takes over the work a helper still
// holds for it there. It is cleared before it runs, so that a way out it starts itself (a
// failure report) does not run it again. Null: none.
void SetStepBeforeWayOut(ExitProc step);
void RunStepBeforeWayOut();

// True once the way out has begun (the chain runs or has run): the console then no longer acts
// on a noted break, so that the exit path never re-enters itself.
[[nodiscard]] bool ExitInProgress();

}  // namespace quilvex::platform
