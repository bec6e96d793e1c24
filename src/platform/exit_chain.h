// The exit chain: a head handler that each handler may replace and restore, run once on every
// way out before the process exits. The platform's own steps run around it (the threads stopped
// before, the hidden copies removed after), each set by the part that has something to undo; the
// final step (the console's: the keyboard mode put back and every pending row written out) runs
// last.
#pragma once

#include <cstdint>

#include "platform/way_out_step.h"

namespace quilvex::platform {

[[nodiscard]] ExitProc ExitChainHead();
void SetExitChainHead(ExitProc handler);

// The step that runs after the chain on every way out; the console sets it when it comes up.
void SetFinalExitStep(ExitProc step);

// Runs the chain (each handler once, following what each puts at the head), then the final
// step, and ends the process with the exit code.
[[noreturn]] void ExitProgram(int exitCode);

// The platform's own steps of every way out, in the order they run: the threads stopped before
// the chain's handlers (no thread reads or writes from there on; the pool's provisional files
// erased), the hidden copies still listed removed after them (the handlers may still put a copy
// in place or back). Each is set by its part when it first has something to undo; null: none.
enum class WayOutStep : uint8_t {
  StopWorkerPool,
  RemoveHiddenCopies,  // the first one after the handlers
};
inline constexpr int WayOutStepCount = 2;
void SetWayOutStep(WayOutStep which, ExitProc step);

// Runs the chain only (used by the failure report before it writes its line). The step before
// the way out runs first, then the platform's steps before the handlers, the handlers, and the
// platform's steps after them.
void RunExitChain();

// A step the program's thread takes once, before any way out that is not a signal shows
// anything (an abort, a failure report, the exit): the sort takes over the work a worker still
// holds for it there. It is cleared before it runs, so that a way out it starts itself (a
// failure report) does not run it again. Null: none.
void SetStepBeforeWayOut(ExitProc step);
void RunStepBeforeWayOut();

// True once the way out has begun (the chain runs or has run): the console then no longer acts
// on a noted break, so that the exit path never re-enters itself.
[[nodiscard]] bool ExitInProgress();

}  // namespace quilvex::platform
