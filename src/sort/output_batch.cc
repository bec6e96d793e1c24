// The output batch of fixed-length and dBASE records. Key records of the final merge are
// gathered in key order, each copy marked with its slot; the batch is then re-sorted by file
// and record number so that every input file is read forward, each record is read into its
// slot of the IoBuffer through the fetch queue (which announces the records a group ahead, so
// that their bytes are on their way when their turn comes), and the whole batch goes to the
// output in one write.
#include <cstring>

#include "input/end_of_file_byte.h"
#include "keys/key_record.h"
#include "keys/key_sort.h"
#include "platform/failure_report.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/record_output.h"

namespace quilvex {

void AddToOutputBatch(const uint8_t* keyRecord) {
  JobState& job = Job();
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  uint8_t* copy = job.batchBuffer.get() + uint32_t{job.sort.batchFill} * keyRecordLength;
  std::memcpy(copy, keyRecord, keyRecordLength);
  const uint32_t width = job.sort.locatorWidth;
  PutBatchSlot(TrailerOf(copy, keyRecordLength, width), job.sort.batchFill, width);
  ++job.sort.batchFill;
  if (job.sort.batchFill >= job.sort.batchCapacity) FlushOutputBatch();
}

void ReadIntoBatchSlot(const ChosenRecord& chosen) {
  JobState& job = Job();
  if (!chosen.named) platform::ReportFailure(platform::FailureShortRead);  // not the key record
  const RecordPlace& named = chosen.place;
  const uint32_t recordLength = job.format.fixedLength;
  platform::InputFile& input = job.inputFiles.entries[named.fileIndex].file;
  uint8_t* place = job.ioBuffer.get() + named.batchSlot * recordLength;
  const uint32_t got = input.ReadAt(named.offset, place, recordLength);
  if (got < recordLength) {
    // A partial last record: a closing end-of-file byte is not data, and the rest of the slot
    // is zero.
    const uint32_t keep = EndsInEndOfFileByte(place, got) ? got - 1 : got;
    std::memset(place + keep, 0, recordLength - keep);
  }
}

void FlushOutputBatch() {
  JobState& job = Job();
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  const uint32_t fill = job.sort.batchFill;
  uint8_t* batch = job.batchBuffer.get();

  ShowProgress("Sorting Keys...  ");
  SortKeyBuffer(batch, fill, SortOrder::Trailer);  // by file, then by record number

  ShowProgress("Writing Recs...  ");
  FetchQueue slots(FetchTo::BatchSlot);
  for (uint32_t k = 0; k < fill; ++k) slots.Choose(batch + k * keyRecordLength);
  slots.FetchRest();
  job.output.file.Write(job.ioBuffer.get(), fill * job.format.fixedLength);
  job.output.file.Flush();  // the batch is one write: a failure is reported under its text

  ShowProgress("Merging Keys...  ");
  job.sort.batchFill = 0;
}

}  // namespace quilvex
