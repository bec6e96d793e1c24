// The output batch of fixed-length and dBASE records. Key records of the final merge are
// gathered in key order, each copy marked with its slot; the batch is then re-sorted by file
// and record number so that every input file is read forward, each record is read into its
// slot of the IoBuffer, and the whole batch goes to the output in one write. The records a
// group further down the batch are announced to their input meanwhile, so that their bytes are
// on their way when their turn comes.
#include <cstring>

#include "input/end_of_file_byte.h"
#include "keys/key_record.h"
#include "keys/key_sort.h"
#include "platform/failure_report.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"
#include "sort/record_output.h"

namespace quilvex {

namespace {

// The batch announces its records a group at a time, a group ahead of the one being read:
// the addresses of a group are looked up side by side instead of one after the other.
constexpr uint32_t AnnounceGroup = 16;

}  // namespace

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

void FlushOutputBatch() {
  JobState& job = Job();
  const uint32_t keyRecordLength = job.sort.keyRecordLength;
  const uint32_t recordLength = job.format.fixedLength;
  const uint32_t fill = job.sort.batchFill;
  const uint32_t width = job.sort.trailerLimits.locatorWidth;
  uint8_t* batch = job.batchBuffer.get();
  uint8_t* records = job.ioBuffer.get();

  ShowProgress("Sorting Keys...  ");
  SortKeyBuffer(batch, fill, SortOrder::Trailer);  // by file, then by record number

  ShowProgress("Writing Recs...  ");
  auto announce = [&](uint32_t k) {
    RecordPlace named;
    if (DecodeTrailer(TrailerOf(batch + k * keyRecordLength, keyRecordLength, width),
                      job.sort.trailerLimits, named)) {
      job.inputFiles.entries[named.fileIndex].file.WillRead(named.offset, recordLength);
    }
  };
  for (uint32_t k = 0; k < fill && k < AnnounceGroup; ++k) announce(k);
  for (uint32_t k = 0; k < fill; ++k) {
    if (k % AnnounceGroup == 0) {
      for (uint32_t a = k + AnnounceGroup; a < fill && a < k + 2 * AnnounceGroup; ++a) announce(a);
    }
    RecordPlace named;
    if (!DecodeTrailer(TrailerOf(batch + k * keyRecordLength, keyRecordLength, width),
                       job.sort.trailerLimits, named)) {
      platform::ReportFailure(platform::FailureShortRead);  // not the key record written
    }
    const uint32_t slot = named.batchSlot;

    platform::InputFile& input = job.inputFiles.entries[named.fileIndex].file;
    uint8_t* place = records + slot * recordLength;
    const uint32_t got = input.ReadAt(named.offset, place, recordLength);
    if (got < recordLength) {
      // A partial last record: a closing end-of-file byte is not data, and the rest of the
      // slot is zero.
      const uint32_t keep = (got > 0 && place[got - 1] == EndOfFileByte) ? got - 1 : got;
      std::memset(place + keep, 0, recordLength - keep);
    }
  }
  job.output.file.Write(records, fill * recordLength);
  job.output.file.Flush();  // the batch is one write: a failure is reported under its text

  ShowProgress("Merging Keys...  ");
  job.sort.batchFill = 0;
}

}  // namespace quilvex
