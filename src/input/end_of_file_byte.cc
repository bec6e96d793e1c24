// The end-of-file byte: when input file 1 ends with 0x1A, the output ends with one as well,
// after its last record. Other input files are not looked at.
#include "input/end_of_file_byte.h"

#include <cstdint>

#include "shell/job_state.h"

namespace quilvex {

void WriteEndOfFileByte() {
  JobState& job = Job();
  platform::InputFile& input = job.inputFiles.entries[1].file;
  const uint64_t size = input.Size();
  if (size < 1) return;
  input.Seek(static_cast<uint32_t>(size - 1));
  uint8_t last = 0;
  if (input.Read(&last, 1) == 1 && last == EndOfFileByte) job.output.file.Write(&last, 1);
}

}  // namespace quilvex
