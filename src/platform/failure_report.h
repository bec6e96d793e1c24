// The I/O failure report: "Runtime error NNN at XXXX:XXXX." after the exit chain has run, with
// the failure number as exit code. The place is deterministic: a number of the source unit and
// the line of the call site.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>

#include "platform/job_failure.h"

namespace quilvex::platform {

enum class IoDirection { Other, Read, Write };

inline constexpr int FailureShortRead = 100;
inline constexpr int FailureShortWrite = 101;
inline constexpr int FailureFileNotOpen = 103;
inline constexpr int FailureOutOfMemory = 203;
inline constexpr int FailureUnexpectedException = 217;
// A write whose reader has gone (EPIPE: standard output or a FIFO). Never reported as such:
// ReportFailure ends the run as a filter ends (reader_gone.h), or, where SIGPIPE was ignored
// when the program started, reports failure 5 as for any failed write.
inline constexpr int FailureReaderGone = 0x1000;

// Maps an errno value to the failure number of the report.
[[nodiscard]] int FailureNumberForErrno(int error, IoDirection direction);

// The report line with its line end, e.g. "Runtime error 101 at 0012:00A3.\n", formatted in place
// without allocating, so that the out-of-memory report can still make it when nothing else can be
// had.
struct FailureLine {
  char text[40];
  size_t length;
};
[[nodiscard]] FailureLine FormatFailureLine(int failureNumber, uint16_t unit, uint16_t site);

// The two place numbers of a call site: a number of its source file and its line.
[[nodiscard]] uint16_t PlaceUnit(const std::source_location& where);
[[nodiscard]] uint16_t PlaceSite(const std::source_location& where);

// Sets aside a small block that every failure report gives back before it writes anything, so
// that a report made when memory has run out can still write its rows and its line.
void KeepReportReserve();

// Makes an exception that nothing catches (the program throws none of its own; the C++ library
// might) end the run like any other failure: the exit chain runs, the terminal is put back, the
// console is flushed and the report line carries 217. Called first thing at program start.
void InstallUnexpectedExceptionReport();

// Whether a failure report on the calling thread is a JobFailure (a worker's thread, or the
// program's thread while it runs a worker's task itself) or the report (Off, the start).
enum class FailBack { On, Off };
void FailBackToJobOnThisThread(FailBack failBack);

// Runs the exit chain, writes the report line and ends the process with the failure number.
// On a worker thread it throws JobFailure instead. FailureReaderGone ends the run without a
// report where a reader that leaves ends it quietly (EndAsReaderGone).
[[noreturn]] void ReportFailure(
    int failureNumber, const std::source_location& where = std::source_location::current());

}  // namespace quilvex::platform
