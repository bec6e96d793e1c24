// The terminal modes over termios. The settings found are read once, when the first mode is
// set; each mode is made from them. While the terminal is not as found, its step is registered
// with the ending signals (ending_signals.h): the terminal as found before such a signal ends or
// suspends the program, the mode taken up again when it continues.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/ending_signals.h"
#include "platform/terminal_mode.h"

namespace quilvex::platform {

namespace {

struct TerminalState {
  bool looked = false;
  int fd = -1;  // the terminal, or -1
  termios found{};
  volatile sig_atomic_t mode = static_cast<int>(TerminalMode::AsFound);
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

// Before an ending signal acts, and before a stop: the terminal as found; after the stop, the
// mode taken up again.
void OnEndingSignal(SignalMoment moment) {
  Apply(moment == SignalMoment::Continuing ? static_cast<TerminalMode>(static_cast<int>(state.mode))
                                           : TerminalMode::AsFound);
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
  if (mode != TerminalMode::AsFound) RegisterEndingStep(EndingParty::Terminal, OnEndingSignal);
  state.mode = static_cast<int>(mode);
  Apply(mode);
  if (mode == TerminalMode::AsFound) UnregisterEndingStep(EndingParty::Terminal);
}

TerminalMode CurrentTerminalMode() {
  return static_cast<TerminalMode>(static_cast<int>(state.mode));
}

}  // namespace quilvex::platform
