// The terminal modes over termios. The settings found are read once, when the first mode is
// set; each mode is made from them. Handlers for the signals that end or suspend the program
// are in place only while the terminal is not as found, and only for signals that were not
// ignored when the program started.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/terminal_mode.h"

namespace quilvex::platform {

namespace {

constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr int EndingSignalCount = sizeof EndingSignals / sizeof EndingSignals[0];

struct TerminalState {
  bool looked = false;
  int fd = -1;  // the terminal, or -1
  termios found{};
  volatile sig_atomic_t mode = static_cast<int>(TerminalMode::AsFound);
  bool handlersIn = false;
  struct sigaction previous[EndingSignalCount] {};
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

// Puts the terminal back as found, then lets the signal do what it does by default: end the
// program, or suspend it (the mode is taken up again when it continues).
void OnEndingSignal(int signal) {
  Apply(TerminalMode::AsFound);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);  // ends or stops the program here
  // Continued after a stop.
  struct sigaction again {};
  again.sa_handler = OnEndingSignal;
  again.sa_flags = SA_RESTART;
  sigemptyset(&again.sa_mask);
  ::sigaction(signal, &again, nullptr);
  Apply(static_cast<TerminalMode>(static_cast<int>(state.mode)));
}

void InstallHandlers() {
  if (state.handlersIn) return;
  state.handlersIn = true;
  for (int i = 0; i < EndingSignalCount; ++i) {
    struct sigaction action {};
    ::sigaction(EndingSignals[i], nullptr, &state.previous[i]);
    if (state.previous[i].sa_handler == SIG_IGN) continue;  // nohup and the like stay
    action.sa_handler = OnEndingSignal;
    action.sa_flags = SA_RESTART;  // after a stop, interrupted transfers go on
    sigemptyset(&action.sa_mask);
    ::sigaction(EndingSignals[i], &action, nullptr);
  }
}

void RemoveHandlers() {
  if (!state.handlersIn) return;
  state.handlersIn = false;
  for (int i = 0; i < EndingSignalCount; ++i) {
    ::sigaction(EndingSignals[i], &state.previous[i], nullptr);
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
