// Aborting a run with an error code, the break guard that keeps the break key from
// interrupting the sort (and, on a terminal, from being echoed or flushing output).
#include "shell/abort.h"

#include "platform/exit_chain.h"
#include "platform/keyboard_break.h"
#include "platform/terminal_mode.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"

namespace quilvex {

std::string ErrorMessage(ErrorCode code) {
  switch (code) {
    case ErrUserInterrupted:
      return "User interupted.  Ctrl-Break was pressed.";
    case ErrInsufficientMemory:
      return "Insufficient memory.";
    case ErrInsufficientFiles:
      return "Insufficient number of Files avalible.";
    case ErrFileNotFound:
      return "File not found: ";
    case ErrNoFilesForFilespec:
      return "No files found for given filespec.";
    case ErrNoInputFiles:
      return "Invalid input files.  No files found.";
    case ErrTooManyInputFiles:
      return "Too many input files.";
    case ErrIllegalDbaseFile:
      return "Ilegal dBASE file.";
    case ErrInvalidSettingsFile:
      return "Invalid Quilvex Settings file.";
    case ErrFileTooLarge:
      return "File too large: ";
    case ErrInvalidOutputFile:
      return "Invalid output file ";
    case ErrInvalidFormat:
      return "Invalid file format parameter.";
    case ErrRecordTooLong:
      return "Record length is too long.";
    case ErrInvalidKeyPosition:
      return "Invalid value for key position.";
    case ErrInvalidKeyLength:
      return "Invalid value for key length.";
    case ErrKeyBeyondRecord:
      return "Key goes beyond end of record.";
    default:
      return "Unknown Error Code Encountered.";
  }
}

namespace {

// The name of the input file entry being opened (empty when the index names no entry).
std::string OpeningInputName() {
  const InputFileTable& files = Job().inputFiles;
  if (files.openingIndex < 1 || files.openingIndex > MaxInputFiles) return std::string();
  return files.entries[files.openingIndex].name;
}

[[noreturn]] void WriteAbortBlock(ErrorCode code, const std::string& message) {
  platform::RunStepBeforeWayOut();  // before the block: the work a helper holds taken over
  RestoreBreakGuard();
  PrintLine(" ");
  PrintLine("Quilvex aborting...");
  PrintLine(message);
  PrintLine("For help, enter:  QUILVEX /?");
  platform::ExitProgram(code);
}

}  // namespace

void AbortRun(ErrorCode code) {
  std::string message = ErrorMessage(code);
  if (code == ErrFileNotFound) message += OpeningInputName();
  if (code == ErrInvalidOutputFile) message += Job().output.destinationName;
  WriteAbortBlock(code, message);
}

void AbortRunNamingFile(ErrorCode code, const std::string& name) {
  WriteAbortBlock(code, ErrorMessage(code) + name);
}

void InstallBreakGuard() {
  BreakGuardState& guard = Job().breakGuard;
  if (guard.installed) return;
  guard.previousHandler = platform::CurrentBreakHandler();
  guard.installed = true;
  platform::SetBreakHandler(platform::IgnoreBreakHandler);
  // On a terminal the break key is then neither echoed nor flushes output already written.
  platform::SetTerminalMode(platform::TerminalMode::QuietBreak);
}

void RestoreBreakGuard() {
  BreakGuardState& guard = Job().breakGuard;
  if (!guard.installed) return;
  guard.installed = false;
  platform::SetTerminalMode(platform::TerminalMode::AsFound);
  platform::SetBreakHandler(guard.previousHandler);
}

}  // namespace quilvex
