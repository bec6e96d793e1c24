// The terminal modes over termios. The settings found are read once, when the first mode is
// set; each mode is made from them. Handlers for the signals that end or suspend the program
// (every signal whose default action ends it, but the break key's, which the console handles,
// and SIGBUS, which the guard of mapped inputs handles) are in place only while the terminal is
// not as found, and only for signals that were not ignored when the program started.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/terminal_mode.h"

namespace quilvex::platform {

namespace {

// The signals with a number of their own whose default action ends the program (or, SIGTSTP,
// suspends it); the real-time signals, which end it too, are added when the handlers go in.
constexpr int FixedEndingSignals[] = {
    SIGTERM,   SIGHUP, SIGQUIT, SIGTSTP, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
    SIGSTKFLT, SIGIO,  SIGPWR,  SIGSYS,  SIGTRAP, SIGABRT, SIGILL,  SIGFPE,  SIGSEGV,
};

// Signals a fault of the program itself raises at the faulting instruction, which runs again
// (and faults again) once the handler returns.
bool IsFaultSignal(int signal) { return signal == SIGSEGV || signal == SIGILL || signal == SIGFPE; }

struct TerminalState {
  bool looked = false;
  int fd = -1;  // the terminal, or -1
  termios found{};
  volatile sig_atomic_t mode = static_cast<int>(TerminalMode::AsFound);
  bool handlersIn = false;
  bool handled[NSIG]{};                // a handler of ours is in place for the signal
  struct sigaction previous[NSIG] {};  // the action it replaced
};

TerminalState state;

bool InForeground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

termios SettingsFor(TerminalMode mode) {
  termios t = state.found;
  switch (mode) {
    case TerminalMode::AsFound:
      break;
    case TerminalMode::QuietBreak:
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      t.c_lflag |= NOFLSH;
      break;
    case TerminalMode::KeyRead:
      t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      break;
  }
  return t;
}

void Apply(TerminalMode mode) {
  if (state.fd < 0 || !InForeground(state.fd)) return;
  termios t = SettingsFor(mode);
  ::tcsetattr(state.fd, TCSANOW, &t);
}

void OnEndingSignal(int signal, siginfo_t* info, void*);

struct sigaction OurAction() {
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;  // after a stop, interrupted transfers go on
  sigemptyset(&action.sa_mask);
  return action;
}

// Puts the terminal back as found, then lets the signal do what it did before the handler went
// in (by default: end the program, or suspend it; the mode is taken up again when it
// continues).
void OnEndingSignal(int signal, siginfo_t* info, void*) {
  Apply(TerminalMode::AsFound);
  ::sigaction(signal, &state.previous[signal], nullptr);
  // A fault of the program's own comes again at once, to the action put back (a sanitizer's
  // report, say, with the fault's own details).
  if (IsFaultSignal(signal) && info != nullptr && info->si_code > 0) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);  // ends or stops the program here
  // Continued after a stop.
  const struct sigaction again = OurAction();
  ::sigaction(signal, &again, nullptr);
  Apply(static_cast<TerminalMode>(static_cast<int>(state.mode)));
}

void InstallHandler(int signal) {
  if (signal <= 0 || signal >= NSIG || state.handled[signal]) return;
  if (::sigaction(signal, nullptr, &state.previous[signal]) != 0) return;
  if (!(state.previous[signal].sa_flags & SA_SIGINFO) &&
      state.previous[signal].sa_handler == SIG_IGN) {
    return;  // nohup and the like stay
  }
  const struct sigaction action = OurAction();
  if (::sigaction(signal, &action, nullptr) == 0) state.handled[signal] = true;
}

void InstallHandlers() {
  if (state.handlersIn) return;
  state.handlersIn = true;
  for (int signal : FixedEndingSignals) InstallHandler(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) InstallHandler(signal);
}

void RemoveHandlers() {
  if (!state.handlersIn) return;
  state.handlersIn = false;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!state.handled[signal]) continue;
    state.handled[signal] = false;
    ::sigaction(signal, &state.previous[signal], nullptr);
  }
}

void LookForTerminal() {
  if (state.looked) return;
  state.looked = true;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::isatty(fd) == 1 && ::tcgetattr(fd, &state.found) == 0) {
      state.fd = fd;
      return;
    }
  }
}

}  // namespace

void SetTerminalMode(TerminalMode mode) {
  LookForTerminal();
  if (mode == TerminalMode::KeyRead && state.fd != STDIN_FILENO) mode = TerminalMode::AsFound;
  if (mode == CurrentTerminalMode()) return;
  if (state.fd < 0) return;
  if (mode != TerminalMode::AsFound) InstallHandlers();
  state.mode = static_cast<int>(mode);
  Apply(mode);
  if (mode == TerminalMode::AsFound) RemoveHandlers();
}

TerminalMode CurrentTerminalMode() {
  return static_cast<TerminalMode>(static_cast<int>(state.mode));
}

}  // namespace quilvex::platform
