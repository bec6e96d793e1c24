// The console on standard output (or standard error, when the sorted records go to standard
// output): ANSI/VT sequences and raw key reads on a terminal, the pending stream window on a
// pipe or file. Output is gathered here and written to the console's descriptor with write(2),
// so no other buffering of standard output plays a part.
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/exit_chain.h"
#include "platform/interrupted.h"
#include "platform/key_sequence.h"
#include "platform/keyboard_break.h"
#include "platform/reader_gone.h"
#include "platform/stream_screen.h"
#include "platform/terminal_mode.h"

namespace quilvex::platform {

namespace {

struct ConsoleState {
  bool started = false;
  int fd = STDOUT_FILENO;
  bool terminal = false;
  bool holding = false;            // lines kept until the console's stream is chosen
  bool standardInputLeft = false;  // standard input is the sort's: no key reads from it
  std::string held;
  StreamScreen screen;         // stream mode only
  std::string terminalOutput;  // terminal mode: bytes not yet written
};

ConsoleState& State() {
  static ConsoleState state;
  if (!state.started) {
    state.started = true;
    state.terminal = isatty(STDOUT_FILENO) == 1;
    // On every way out, after the exit chain: the keyboard as found, every pending row out.
    SetFinalExitStep([] {
      ConsoleRestoreKeyboardMode();
      ConsoleFlush();
    });
  }
  return state;
}

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = RetryInterrupted(
        [&] { return ::write(State().fd, bytes.data() + done, bytes.size() - done); });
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
  if (s.holding) {
    s.held.append(text);
    return;
  }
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

// Writes the lines held so far to the console's descriptor; from here on it writes directly.
void Release(ConsoleState& s) {
  if (!s.holding) return;
  s.holding = false;
  std::string held;
  held.swap(s.held);
  Emit(held);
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
  // output then fails quietly, and a write to the destination ends the run as a filter ends
  // (reader_gone.h).
  IgnoreBrokenPipes();
  // A file size limit makes a write fail (EFBIG, a full disk to the program) instead of
  // killing the run.
  signal(SIGXFSZ, SIG_IGN);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { ConsoleFlush(); });  // a normal return from main flushes too
  }
}

void ConsoleHoldOutput() { State().holding = true; }

void ConsoleChooseStream(ConsoleStream stream) {
  ConsoleState& s = State();
  if (stream == ConsoleStream::StandardError) {
    s.fd = STDERR_FILENO;
    s.terminal = isatty(STDERR_FILENO) == 1;
  }
  Release(s);
}

int ConsoleDescriptor() { return State().fd; }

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
  Release(State());
  if (State().terminal) Emit("\x1b[2J\x1b[H");
}

void ConsoleSetAttribute(TextAttribute attribute) {
  CheckBreak();
  Release(State());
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
  Release(s);
  if (s.terminal) {
    if (column < 1) column = 1;
    Emit("\x1b[A\x1b[" + std::to_string(column) + "G");
  } else {
    s.screen.MoveToColumnOfRowAbove(column);
  }
}

namespace {

// How long the rest of a key (an escape sequence, a character of several bytes) may take to
// follow its first byte.
constexpr long KeyPauseNanoseconds = 100L * 1000 * 1000;
constexpr unsigned char BreakKeyByte = 0x03;  // Ctrl-C

// Reads one byte of standard input, waiting for it as long as `timeout` says (forever when
// null). SIGINT is unblocked only inside the wait. None when no byte came: the end of the
// input, an error, the pause ran out, or a break was noted.
std::optional<unsigned char> ReadKeyByte(const timespec* timeout, const sigset_t& waitMask) {
  // The wait keeps its own loop rather than RetryInterrupted: after an interruption it must
  // look at a noted break and give up the key read (returning, not ending the run), which a
  // retry helper that only tries again cannot do.
  for (;;) {
    if (BreakPending() && !ExitInProgress()) return std::nullopt;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&in, 1, timeout, &waitMask);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    unsigned char byte = 0;
    const ssize_t n = RetryInterrupted([&] { return ::read(STDIN_FILENO, &byte, 1); });
    if (n != 1) return std::nullopt;
    return byte;
  }
}

}  // namespace

void ConsoleReadKey() {
  CheckBreak();
  ConsoleState& s = State();
  Release(s);
  PushGathered(s);
  // Standard input's bytes are the sort's once it is a source: the key read sees its end.
  if (s.standardInputLeft) return;

  const bool terminal = isatty(STDIN_FILENO) == 1;
  const TerminalMode before = CurrentTerminalMode();
  if (terminal) SetTerminalMode(TerminalMode::KeyRead);

  // SIGINT is blocked except inside ppoll, so a press between the check and the wait cannot
  // be missed: it ends the wait at once.
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  sigset_t waitMask = previous;
  sigdelset(&waitMask, SIGINT);
  // A byte, the end of input or an error all count as the key. From a terminal the key is
  // read whole, so nothing of it is left for the next program.
  std::string key;
  const timespec pause{0, KeyPauseNanoseconds};
  while (const std::optional<unsigned char> byte =
             ReadKeyByte(key.empty() ? nullptr : &pause, waitMask)) {
    key.push_back(static_cast<char>(*byte));
    if (!terminal || KeyLength(key) != 0) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  if (terminal) {
    // Raw input gives the break key as its byte: it is the break all the same.
    if (key.size() == 1 && static_cast<unsigned char>(key[0]) == BreakKeyByte) NoteBreak();
    SetTerminalMode(before);
  }
  CheckBreak();
}

void ConsoleLeaveStandardInput() { State().standardInputLeft = true; }

void ConsoleActOnBreak() { CheckBreak(); }

void ConsoleRestoreKeyboardMode() { SetTerminalMode(TerminalMode::AsFound); }

void ConsoleFlush() {
  ConsoleState& s = State();
  Release(s);
  if (!s.terminal) s.screen.Finish();
  PushGathered(s);
}

}  // namespace quilvex::platform
