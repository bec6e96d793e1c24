// The console's terminal settings: as found at start-up, and the two modes the program puts
// the terminal in for a while. While the terminal is not as found, every signal that ends the
// program (SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
// the real-time signals, a fault's signal...) first puts it back as found, and Ctrl-Z suspends
// with the settings as found and takes the mode up again on continuing.
#pragma once

namespace quilvex::platform {

enum class TerminalMode {
  AsFound,
  // The sort under the break guard: the break key is neither echoed (nothing typed is) nor
  // flushes output already written.
  QuietBreak,
  // A key read: raw, without echo, line editing, signals from the keyboard or flow control.
  KeyRead,
};

// Puts the console's terminal (the first of standard input, output and error that is one) in
// the mode. Nothing happens when there is no terminal or the program is not in its
// foreground, and KeyRead applies only when standard input is the terminal.
void SetTerminalMode(TerminalMode mode);

// The mode last set (AsFound at start-up).
[[nodiscard]] TerminalMode CurrentTerminalMode();

}  // namespace quilvex::platform
