// The ending signals over POSIX: one table of the parties' steps, one handler (SA_SIGINFO,
// restarting interrupted transfers, the held signals blocked while it runs so that the steps run
// once), and the actions it replaced, put back with the last step taken off and for the signal
// that acts. The table changes with the held signals blocked, so that a handler sees it whole.
#include "platform/ending_signals_posix.h"

#include <errno.h>
#include <signal.h>

#include "platform/ending_signals.h"

namespace quilvex::platform {

namespace {

// The signals with a number of their own; the real-time signals are added at each use.
constexpr int FixedEndingSignals[] = {
    SIGTERM,   SIGHUP, SIGQUIT, SIGTSTP, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
    SIGSTKFLT, SIGIO,  SIGPWR,  SIGSYS,  SIGTRAP, SIGABRT, SIGILL,  SIGFPE,  SIGSEGV,
};

// Signals a fault of the program itself raises at the faulting instruction, which runs again
// (and faults again) once the handler returns.
bool IsFaultSignal(int signal) { return signal == SIGSEGV || signal == SIGILL || signal == SIGFPE; }

// Signals that belong to a fault or a call of the program's own rather than to someone outside:
// never held (a fault held is a death without its report).
bool IsOwnSignal(int signal) {
  return IsFaultSignal(signal) || signal == SIGTRAP || signal == SIGSYS || signal == SIGABRT;
}

struct Registry {
  EndingStep volatile step[EndingPartyCount] = {};
  int registered = 0;
  bool handled[NSIG] = {};               // the handler is in place for the signal
  struct sigaction previous[NSIG] = {};  // the action it replaced
  bool held = false;                     // HoldEndingSignals
  sigset_t beforeHold;
};
Registry registry;

// The ending signals that may come from outside, which are held: every ending signal but
// SIGTSTP and the program's own.
sigset_t HeldSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : FixedEndingSignals) {
    if (signal != SIGTSTP && !IsOwnSignal(signal)) sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

void RunSteps(SignalMoment moment) {
  for (int party = 0; party < EndingPartyCount; ++party) {
    const EndingStep step = registry.step[party];
    if (step != nullptr) step(moment);
  }
}

void OnEndingSignal(int signal, siginfo_t* info, void*);

struct sigaction OurAction() {
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;  // after a stop, interrupted transfers go on
  action.sa_mask = HeldSet();
  sigaddset(&action.sa_mask, SIGTSTP);
  return action;
}

void Install(int signal) {
  if (signal <= 0 || signal >= NSIG || registry.handled[signal]) return;
  struct sigaction& previous = registry.previous[signal];
  if (::sigaction(signal, nullptr, &previous) != 0) return;
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) return;  // nohup's
  const struct sigaction action = OurAction();
  if (::sigaction(signal, &action, nullptr) == 0) registry.handled[signal] = true;
}

void InstallAll() {
  for (int signal : FixedEndingSignals) Install(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Install(signal);
}

void PutBack(int signal) {
  if (!registry.handled[signal]) return;
  registry.handled[signal] = false;
  ::sigaction(signal, &registry.previous[signal], nullptr);
}

void PutAllBack() {
  for (int signal = 1; signal < NSIG; ++signal) PutBack(signal);
}

// Runs the steps, then lets the signal do what it did before the handler went in (by default:
// end the program, or suspend it; the steps are told when it continues).
void OnEndingSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const SignalMoment moment = signal == SIGTSTP ? SignalMoment::Stopping : SignalMoment::Ending;
  RunSteps(moment);
  PutBack(signal);
  // A fault of the program's own comes again at once, to the action put back (a sanitizer's
  // report, say, with the fault's own details).
  if (IsFaultSignal(signal) && info != nullptr && info->si_code > 0) {
    errno = saved;
    return;
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);  // ends or stops the program here
  // Continued after a stop (or the action before let the program go on).
  if (registry.registered > 0) Install(signal);
  if (moment == SignalMoment::Stopping) RunSteps(SignalMoment::Continuing);
  errno = saved;
}

}  // namespace

void RegisterEndingStep(EndingParty party, EndingStep step) {
  if (step == nullptr) return UnregisterEndingStep(party);
  const EndingSignalsHeld held;
  const auto index = static_cast<int>(party);
  if (registry.step[index] == nullptr) ++registry.registered;
  registry.step[index] = step;
  if (registry.registered == 1) InstallAll();
}

void UnregisterEndingStep(EndingParty party) {
  const EndingSignalsHeld held;
  const auto index = static_cast<int>(party);
  if (registry.step[index] == nullptr) return;
  registry.step[index] = nullptr;
  if (--registry.registered == 0) PutAllBack();
}

void HoldEndingSignals() {
  if (registry.held) return;
  const sigset_t held = HeldSet();
  ::sigprocmask(SIG_BLOCK, &held, &registry.beforeHold);
  registry.held = true;
}

void LetEndingSignalsGo() {
  if (!registry.held) return;
  registry.held = false;
  ::sigprocmask(SIG_SETMASK, &registry.beforeHold, nullptr);
}

EndingSignalsHeld::EndingSignalsHeld() {
  const sigset_t held = HeldSet();
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace quilvex::platform
