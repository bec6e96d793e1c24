// Fixed-length and dBASE records: how many a file holds (from its size, never by scanning),
// where each one starts, and the refusal of inputs whose size does not fit the signed 32-bit
// record count.
#include "input/fixed_input.h"

#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// Inputs of this size or more cannot be counted in a signed 32-bit record number.
constexpr uint64_t MaxFixedInputSize = uint64_t{1} << 31;

}  // namespace

int32_t FixedRecordCount(uint32_t fileSize, uint16_t headerLength, uint16_t recordLength) {
  if (recordLength == 0) return 0;
  // Worked out in 64 bits: for sizes just below 2 GiB the numerator passes the 32-bit range,
  // where a wrapped sum would count no records at all. The quotient itself always fits.
  // Division truncates toward zero, so a file shorter than its header counts no records.
  const int64_t numerator =
      int64_t{fileSize} - int64_t{headerLength} + int64_t{recordLength} - 2;
  return static_cast<int32_t>(numerator / int64_t{recordLength});
}

uint32_t FixedRecordOffset(uint16_t headerLength, uint16_t recordLength, int32_t recordNumber) {
  return uint32_t{headerLength} + static_cast<uint32_t>(recordNumber - 1) * recordLength;
}

bool FixedRecordAvailable() {
  JobState& job = Job();
  const platform::InputFile& file = job.inputFiles.entries[job.sort.currentFile].file;
  const uint32_t size = static_cast<uint32_t>(file.Size());
  return job.sort.recordNumber <=
         FixedRecordCount(size, job.format.dbaseHeaderLength, job.format.fixedLength);
}

void CheckFixedInputSizes() {
  JobState& job = Job();
  if (job.format.fixedLength == 0 && !job.format.dbaseInput) return;
  for (uint32_t i = 1; i <= job.inputFiles.count; ++i) {
    InputFileEntry& entry = job.inputFiles.entries[i];
    if (entry.file.Size() >= MaxFixedInputSize) AbortRunNamingFile(ErrFileTooLarge, entry.name);
  }
}

}  // namespace quilvex
