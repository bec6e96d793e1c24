// Fixed-length and dBASE input: the record count of the input pass 1 reads, from the size
// recorded at its open, and the refusal of inputs whose size does not fit the signed 32-bit
// record count.
#include "input/fixed_input.h"

#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// Inputs of this size or more cannot be counted in a signed 32-bit record number.
constexpr uint64_t MaxFixedInputSize = uint64_t{1} << 31;

}  // namespace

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
