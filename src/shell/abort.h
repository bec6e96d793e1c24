// Aborting with an error code and the break guard.
#pragma once

#include <cstdint>
#include <string>

namespace quilvex {

using ErrorCode = uint8_t;

// Error codes the system raises itself.
inline constexpr ErrorCode ErrUserInterrupted = 2;
inline constexpr ErrorCode ErrInsufficientMemory = 10;
inline constexpr ErrorCode ErrInsufficientFiles = 11;
inline constexpr ErrorCode ErrFileNotFound = 20;
inline constexpr ErrorCode ErrNoFilesForFilespec = 21;
inline constexpr ErrorCode ErrNoInputFiles = 22;
inline constexpr ErrorCode ErrTooManyInputFiles = 23;
inline constexpr ErrorCode ErrIllegalDbaseFile = 24;
inline constexpr ErrorCode ErrInvalidSettingsFile = 25;
inline constexpr ErrorCode ErrFileTooLarge = 26;
inline constexpr ErrorCode ErrInvalidOutputFile = 30;
inline constexpr ErrorCode ErrInvalidFormat = 40;
inline constexpr ErrorCode ErrRecordTooLong = 41;
inline constexpr ErrorCode ErrInvalidKeyPosition = 51;
inline constexpr ErrorCode ErrInvalidKeyLength = 52;
inline constexpr ErrorCode ErrKeyBeyondRecord = 53;

// The message line of a code; codes 20, 26 and 30 get the name appended by AbortRun.
[[nodiscard]] std::string ErrorMessage(ErrorCode code);

// Writes the four-line abort block and ends the program with the code as exit code.
// For 20 it names the input file being opened, for 30 the destination; for 26 the name given.
[[noreturn]] void AbortRun(ErrorCode code);
[[noreturn]] void AbortRunNamingFile(ErrorCode code, const std::string& name);  // code 26

void InstallBreakGuard();
void RestoreBreakGuard();

}  // namespace quilvex
