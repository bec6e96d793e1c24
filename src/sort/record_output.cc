// Record output: the fetch queue that turns the key records of the final merge back into their
// records, each read from its input file through its trailer (terminated and delimited records
// written to the output at once; fixed-length and dBASE records read into the output batch),
// and the end-of-file byte after the last record. Also the capacity of the output batch.
#include "sort/record_output.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "input/end_of_file_byte.h"
#include "keys/key_record.h"
#include "platform/failure_report.h"
#include "shell/job_state.h"

namespace quilvex {

uint16_t BatchCapacityFor(uint16_t fixedLength, uint16_t keyRecordLength) {
  if (fixedLength == 0) return 1;
  const uint32_t larger = std::max<uint32_t>({fixedLength, keyRecordLength, 1});
  return static_cast<uint16_t>(BatchBufferSize / larger);
}

namespace {

// Decodes the trailer of a key record the final merge has chosen.
ChosenRecord ChooseRecord(const uint8_t* keyRecord) {
  const JobState& job = Job();
  ChosenRecord chosen;
  const TrailerLimits& limits = job.sort.trailerLimits;
  const std::optional<RecordPlace> place =
      DecodeTrailer(TrailerOf(keyRecord, job.sort.keyRecordLength, limits.locatorWidth), limits);
  chosen.named = place.has_value();
  if (place) chosen.place = *place;
  return chosen;
}

// Tells the input file that a chosen record will be fetched soon.
void AnnounceRecord(const ChosenRecord& chosen) {
  if (!chosen.named) return;  // the fetch reports it
  Job().inputFiles.entries[chosen.place.fileIndex].file.WillRead(chosen.place.offset,
                                                                 chosen.place.length);
}

// Fetches a chosen record and writes it to the output; one its trailer did not name is the
// failure report (100).
void FetchAndWriteRecord(const ChosenRecord& chosen) {
  JobState& job = Job();
  // A key record that names no record of the inputs was not read back as it was written.
  if (!chosen.named) platform::ReportFailure(platform::FailureShortRead);
  const RecordPlace& place = chosen.place;
  const uint8_t fileIndex = place.fileIndex;
  const uint64_t locator = place.offset;
  const uint16_t length = place.length;
  const RecordFormat& format = job.format;
  const uint32_t terminatorLength = format.terminatorLength;
  platform::InputFile& input = job.inputFiles.entries[fileIndex].file;
  // With a one-byte terminator the reader counts an unterminated last record followed by the
  // end-of-file byte as its data plus that byte, so the read is whole and ends in 0x1A. Such a
  // record gets its terminator in place of the 0x1A, so that it does not run into the record
  // written after it.
  const bool mayEndInEndOfFileByte = terminatorLength == 1 && length > 0 &&
                                     format.terminator[0] != EndOfFileByte &&
                                     locator + length == input.Size();
  // A whole record in the input's mapping goes to the output from there.
  if (const uint8_t* mapped = input.MappedBytes(locator, length);
      mapped && !(mayEndInEndOfFileByte && EndsInEndOfFileByte(mapped, length))) {
    job.output.file.Write(mapped, length);
    return;
  }
  uint8_t* record = job.ioBuffer.get();

  // The read stops at the input's recorded size: a record shorter than its length is the
  // unterminated last one, whose missing bytes (at most the terminator) get the terminator.
  const uint32_t got = input.ReadAt(locator, record, length);
  const bool putTerminator =
      got < length || (mayEndInEndOfFileByte && EndsInEndOfFileByte(record, length));
  if (putTerminator && length >= terminatorLength) {
    std::memcpy(record + length - terminatorLength, format.terminator.data(), terminatorLength);
  }
  job.output.file.Write(record, length);
}

}  // namespace

void FetchQueue::Fetch(const ChosenRecord& chosen) const {
  if (to_ == FetchTo::Output) {
    FetchAndWriteRecord(chosen);
  } else {
    ReadIntoBatchSlot(chosen);
  }
}

void FetchQueue::Choose(const uint8_t* keyRecord) {
  chosen_[count_ % chosen_.size()] = ChooseRecord(keyRecord);
  if (++count_ % FetchGroup != 0) return;
  for (uint64_t i = count_ - FetchGroup; i < count_; ++i) {
    AnnounceRecord(chosen_[i % chosen_.size()]);
  }
  if (count_ < 2 * FetchGroup) return;
  for (uint64_t i = count_ - 2 * FetchGroup; i < count_ - FetchGroup; ++i) {
    Fetch(chosen_[i % chosen_.size()]);
  }
}

void FetchQueue::FetchRest() {
  // Waiting: the last whole group, if there is one, and the group being chosen.
  const uint64_t lastGroup = count_ - count_ % FetchGroup;
  for (uint64_t i = lastGroup; i < count_; ++i) AnnounceRecord(chosen_[i % chosen_.size()]);
  for (uint64_t i = lastGroup >= FetchGroup ? lastGroup - FetchGroup : 0; i < count_; ++i) {
    Fetch(chosen_[i % chosen_.size()]);
  }
  count_ = 0;
}

void WriteEndOfFileByte() {
  JobState& job = Job();
  platform::InputFile& input = job.inputFiles.entries[1].file;
  const uint64_t size = input.Size();
  if (size < 1) return;
  uint8_t last = 0;
  const uint32_t got = input.ReadAt(size - 1, &last, 1);
  if (EndsInEndOfFileByte(&last, got)) job.output.file.Write(&last, 1);
}

}  // namespace quilvex
