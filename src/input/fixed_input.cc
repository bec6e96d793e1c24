// Fixed-length and dBASE input: the record count of the input pass 1 reads, from the size
// recorded at its open.
#include "input/fixed_input.h"

#include "shell/job_state.h"

namespace quilvex {

bool FixedRecordAvailable() {
  JobState& job = Job();
  const platform::InputFile& file = job.inputFiles.entries[job.sort.currentFile].file;
  return job.sort.recordNumber <=
         FixedRecordCount(file.Size(), job.format.dbaseHeaderLength, job.format.fixedLength);
}

}  // namespace quilvex
