// ParseRecordFormat: sets the RecordFormat from the format parameter; for "FIXED" it measures
// the first record of input file 1 (up to its first CR LF), read by position: the file stays
// at its start for pass 1.
#include "jobspec/record_format.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "shell/abort.h"
#include "shell/command_line.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

constexpr uint32_t ScanPiece = 128;

// Reads input file 1 into the IoBuffer in pieces of 128 bytes until its first CR LF; returns
// the record length, CR LF included. No CR LF before the end, or a record of 65,535 bytes or
// more, is error 41.
uint16_t MeasureFirstRecord() {
  platform::InputFile& file = Job().inputFiles.entries[1].file;
  uint8_t* buffer = Job().ioBuffer.get();
  uint32_t held = 0;
  uint32_t examined = 0;  // bytes whose pairs have been looked at
  for (;;) {
    if (held >= 2) {
      const uint32_t from = examined > 0 ? examined - 1 : 0;
      const uint32_t end = FindCrLfEnd(buffer + from, held - from);
      if (end != 0) {
        const uint32_t length = from + end;
        if (length > MaxMeasuredRecordLength) AbortRun(ErrRecordTooLong);
        return static_cast<uint16_t>(length);
      }
      examined = held;
    }
    if (held >= IoBufferSize) AbortRun(ErrRecordTooLong);  // never read beyond 65,535 bytes
    const uint32_t got = file.ReadAt(held, buffer + held, std::min(ScanPiece, IoBufferSize - held));
    if (got == 0) AbortRun(ErrRecordTooLong);
    held += got;
  }
}

}  // namespace

void ParseRecordFormat() {
  JobState& job = Job();
  const std::string text = GetParam(3);
  const FormatTextResult result = ApplyFormatText(text, job.format);
  if (result.error != 0) AbortRun(result.error);
  if (result.separators) {
    job.fieldTable.delimiter = result.separators->delimiter;
    job.fieldTable.quote = result.separators->quote;
  }
  if (ClassifyFormat(UpperCaseText(text)) == FormatForm::Fixed) {
    job.format.fixedLength = MeasureFirstRecord();
  }
}

}  // namespace quilvex
