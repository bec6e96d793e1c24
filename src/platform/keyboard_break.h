// The keyboard break (Ctrl-C, SIGINT). The console's own handler only notes the press; the
// break guard swaps in a handler that ignores it. A noted press stays noted until the console
// acts on it at its next output or key read.
#pragma once

namespace quilvex::platform {

using BreakHandler = void (*)(int);

// The handler now in place for the break key.
[[nodiscard]] BreakHandler CurrentBreakHandler();
// Puts a handler in place for the break key (not restarting interrupted reads).
void SetBreakHandler(BreakHandler handler);

// The console's handler: notes the press.
void ConsoleBreakHandler(int signal);
// The guard's handler: does nothing.
void IgnoreBreakHandler(int signal);

// Notes a press, as the console's handler does (for a break key read as a byte).
void NoteBreak();
// True when a press has been noted and not yet acted on.
[[nodiscard]] bool BreakPending();
// Forgets a noted press (the console does this when it acts on it).
void ClearBreakPending();

}  // namespace quilvex::platform
