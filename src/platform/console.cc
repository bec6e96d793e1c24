// The console on standard output: ANSI/VT sequences and raw key reads on a terminal, the
// pending stream window on a pipe or file. Output is gathered here and written to fd 1 with
// write(2), so no other buffering of standard output plays a part.
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/exit_chain.h"
#include "platform/keyboard_break.h"
#include "platform/stream_screen.h"

namespace quilvex::platform {

namespace {

struct ConsoleState {
  bool started = false;
  bool terminal = false;
  StreamScreen screen;        // stream mode only
  std::string terminalOutput;  // terminal mode: bytes not yet written
  bool keyboardModeSaved = false;
  termios savedKeyboardMode{};
};

ConsoleState& State() {
  static ConsoleState state;
  if (!state.started) {
    state.started = true;
    state.terminal = isatty(STDOUT_FILENO) == 1;
  }
  return state;
}

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a console failure: give up quietly
    done += static_cast<size_t>(n);
  }
}

// Writes out what is final so far: in stream mode the rows already put out by the window.
void PushGathered(ConsoleState& s) {
  if (s.terminal) {
    WriteAll(s.terminalOutput);
    s.terminalOutput.clear();
  } else if (s.screen.HasOutput()) {
    WriteAll(s.screen.TakeOutput());
  }
}

void Emit(std::string_view text) {
  ConsoleState& s = State();
  if (s.terminal) {
    s.terminalOutput.append(text);
    PushGathered(s);  // live on a terminal
  } else {
    s.screen.Write(text);
    // A row is final once it is out of the window: it goes out at once, so that a batch log
    // shows the run as it goes on.
    PushGathered(s);
  }
}

// Acts on a noted break: "^C" and a line end at the cursor, then the way out with 255.
void CheckBreak() {
  if (ExitInProgress() || !BreakPending()) return;
  ClearBreakPending();
  Emit("^C\n");
  ExitProgram(255);
}

}  // namespace

void ConsoleStart() {
  State();
  SetBreakHandler(ConsoleBreakHandler);
  // A reader that goes away must not kill a run half-way (files half written): console
  // output then fails quietly, and writes to a FIFO report their failure.
  signal(SIGPIPE, SIG_IGN);
  // A file size limit makes a write fail (EFBIG, a full disk to the program) instead of
  // killing the run.
  signal(SIGXFSZ, SIG_IGN);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { ConsoleFlush(); });  // a normal return from main flushes too
  }
}

void ConsoleWrite(std::string_view text) {
  CheckBreak();
  Emit(text);
}

void ConsoleWriteLine(std::string_view text) {
  CheckBreak();
  Emit(text);
  Emit("\n");
}

void ConsoleWriteUnchecked(std::string_view text) { Emit(text); }

void ConsoleClearScreen() {
  CheckBreak();
  if (State().terminal) Emit("\x1b[2J\x1b[H");
}

void ConsoleSetAttribute(TextAttribute attribute) {
  CheckBreak();
  if (!State().terminal) return;
  switch (attribute) {
    case TextAttribute::Normal:
      Emit("\x1b[0m");
      break;
    case TextAttribute::High:
      Emit("\x1b[1m");
      break;
    case TextAttribute::Low:
      Emit("\x1b[22m");
      break;
  }
}

void ConsoleMoveToColumnOfRowAbove(int column) {
  CheckBreak();
  ConsoleState& s = State();
  if (s.terminal) {
    if (column < 1) column = 1;
    Emit("\x1b[A\x1b[" + std::to_string(column) + "G");
  } else {
    s.screen.MoveToColumnOfRowAbove(column);
  }
}

void ConsoleReadKey() {
  CheckBreak();
  ConsoleState& s = State();
  PushGathered(s);

  bool raw = false;
  if (isatty(STDIN_FILENO) == 1) {
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
      s.savedKeyboardMode = mode;
      s.keyboardModeSaved = true;
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still breaks
      mode.c_cc[VMIN] = 1;
      mode.c_cc[VTIME] = 0;
      raw = tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
    }
  }

  // SIGINT is blocked except inside ppoll, so a press between the check and the wait cannot
  // be missed: it ends the wait at once.
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  sigset_t waitMask = previous;
  sigdelset(&waitMask, SIGINT);
  for (;;) {
    if (BreakPending() && !ExitInProgress()) break;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = ppoll(&in, 1, nullptr, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // the input cannot be waited on: take it as a key
    }
    unsigned char key;
    ssize_t n;
    do {
      n = read(STDIN_FILENO, &key, 1);
    } while (n < 0 && errno == EINTR);
    break;  // a byte, the end of input or an error all count as the key
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  if (raw) ConsoleRestoreKeyboardMode();
  CheckBreak();
}

void ConsoleRestoreKeyboardMode() {
  ConsoleState& s = State();
  if (!s.keyboardModeSaved) return;
  s.keyboardModeSaved = false;
  tcsetattr(STDIN_FILENO, TCSANOW, &s.savedKeyboardMode);
}

void ConsoleFlush() {
  ConsoleState& s = State();
  if (!s.terminal) s.screen.Finish();
  PushGathered(s);
}

}  // namespace quilvex::platform
