// The ending signals: every signal whose default action ends the program (SIGTERM, SIGHUP,
// SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO, SIGPWR,
// SIGSYS, SIGTRAP, SIGABRT, SIGILL, SIGFPE, SIGSEGV, the real-time signals), and SIGTSTP, which
// suspends it. Not among them: SIGINT (the break key, which the console notes), SIGPIPE and
// SIGXFSZ (ignored for the run), SIGBUS (the guard of mapped inputs) and SIGKILL. While a party
// has something to undo before such a signal acts, it registers its step here; one handler is
// in place while any step is registered (for each signal that was not ignored when it went in),
// runs the registered steps in the fixed order of the parties, then lets the signal act as it
// did before: the action it replaced put back (the default, as a rule) and the signal raised
// again, so that the program dies of it. A fault of the program's own (SIGSEGV, SIGILL, SIGFPE
// raised by the instruction) comes again at once to the action put back instead. After a stop,
// the steps are told that the program continues, and the handler is in place again.
#pragma once

#include <cstdint>

namespace quilvex::platform {

// The parties, in the order their steps run: the worker pool is stopped (and its provisional
// files erased) first, so that nothing writes any more; then the hidden copies are removed;
// the terminal is put back last.
enum class EndingParty : uint8_t { WorkerPool, HiddenCopies, Terminal };
inline constexpr int EndingPartyCount = 3;

enum class SignalMoment : uint8_t {
  Ending,      // the signal is about to end the program
  Stopping,    // SIGTSTP: the program is about to be suspended
  Continuing,  // it continues after the stop
};

// A party's step; it runs in the signal handler, so it makes async-signal-safe calls only.
using EndingStep = void (*)(SignalMoment moment);

// Registers (or replaces) the party's step; the handler goes in with the first one. Only the
// program's own thread registers: the other threads block every signal.
void RegisterEndingStep(EndingParty party, EndingStep step);
// Takes the party's step off; the actions the handler replaced come back with the last one.
void UnregisterEndingStep(EndingParty party);

// Holds the ending signals that may come from outside (blocks them; not SIGTSTP, nor a fault
// of the program's own) until LetEndingSignalsGo: one that comes meanwhile acts then. Holding
// while they are held changes nothing.
void HoldEndingSignals();
void LetEndingSignalsGo();

}  // namespace quilvex::platform
