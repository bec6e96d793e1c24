// The console, on standard output (on standard error instead when the destination of the sort
// is standard output itself). On a terminal it writes ANSI/VT sequences and reads keys in
// raw mode. Otherwise (a pipe or file) it keeps the row under the cursor and the row above it
// pending and writes a row out once the cursor is two rows below it, or at the end, so that the
// stream holds exactly the rows a screen that never scrolls would show at the end.
// Every output and key read first honours a noted keyboard break: it writes "^C" and a line
// end and ends the program with exit code 255.
#pragma once

#include <string_view>

namespace quilvex::platform {

enum class TextAttribute { Normal, High, Low };

// Brings the console up: notes the normal attribute, puts the console's own break handling in
// place and makes sure the console is flushed on every way out.
void ConsoleStart();

// Keeps the lines written from now on, unwritten, until ConsoleChooseStream: the banner of a
// run comes before its destination is known (from a settings file). Any other console
// operation, and the way out, writes them to standard output first.
void ConsoleHoldOutput();
// Writes the held lines, and everything after them, to the stream chosen (on standard error
// the terminal behaviour then follows standard error).
enum class ConsoleStream { StandardOutput, StandardError };
void ConsoleChooseStream(ConsoleStream stream);
// The descriptor the console writes to (1, or 2 once standard error was chosen).
[[nodiscard]] int ConsoleDescriptor();

void ConsoleWrite(std::string_view text);      // at the cursor, no line end
void ConsoleWriteLine(std::string_view text);  // text, then a line end
void ConsoleClearScreen();
void ConsoleSetAttribute(TextAttribute attribute);
// Moves the cursor to column `column` (1-based) of the row above the cursor's row.
void ConsoleMoveToColumnOfRowAbove(int column);
// Waits for one key and reads it, without echo. From a terminal the key is read raw and whole
// (an arrow key's escape sequence is one key); its Ctrl-C is the break key. End of input
// counts as a key; once standard input is a source of the sort, the key read takes none of its
// bytes and sees its end at once.
void ConsoleReadKey();
// From now on the key reads take none of standard input's bytes and see its end at once:
// standard input is a source of the sort.
void ConsoleLeaveStandardInput();
// Acts on a noted break now, as the next console output would ("^C", exit code 255); nothing
// happens when none is noted. For waits outside the console that a break interrupts.
void ConsoleActOnBreak();
// Writes out every pending row; called last on the way out.
void ConsoleFlush();

// For the way out: puts the terminal's settings back as they were found, and writes a text
// at the cursor without looking at a noted break (the failure report line).
void ConsoleRestoreKeyboardMode();
void ConsoleWriteUnchecked(std::string_view text);

}  // namespace quilvex::platform
