// Building key records: every segment's bytes are taken from the current record (terminated,
// delimited text or numeric field, fixed-length or dBASE record read straight from its file),
// transformed, and followed by the trailer that locates the record.
#include "keys/key_builder.h"

#include <cstring>
#include <optional>
#include <span>

#include "input/fixed_input.h"
#include "jobspec/key_parameter.h"
#include "keys/key_record.h"
#include "keys/numeric_key.h"
#include "platform/letter_case.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

void ComputeKeyRecordLength() {
  JobState& job = Job();
  // The limit is the key's own: its length with the 7-byte trailer, whatever the inputs.
  const uint32_t length = KeyRecordLengthFor(job.keySpec);
  if (length > MaxKeyRecordLength) AbortRun(ErrInvalidKeyLength);
  const uint32_t wider = TrailerLengthFor(job.sort.locatorWidth) - KeyTrailerLength;
  job.sort.keyRecordLength = static_cast<uint16_t>(length + wider);
}

void TransformSegment(uint8_t* bytes, size_t length, SegmentTransforms transforms) {
  // The letters are folded while they are still letters: after the complement a descending
  // segment holds none, and the fold would change bytes 133..158 instead.
  if (transforms.caseInsensitive) {
    for (size_t i = 0; i < length; ++i) {
      bytes[i] = platform::FoldAsciiLetter(bytes[i]);
    }
  }
  if (!transforms.keepBits) {
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
  }
  if (transforms.rightToLeft && length > 1) {
    for (size_t i = 0, j = length - 1; i < j; ++i, --j) {
      const uint8_t t = bytes[i];
      bytes[i] = bytes[j];
      bytes[j] = t;
    }
  }
}

namespace {

// Copies `available` bytes (at most `length`) and zero-fills the rest of the segment.
void CopyZeroFilled(uint8_t* dest, size_t length, const uint8_t* source, size_t available) {
  const size_t n = available < length ? available : length;
  if (n > 0) std::memcpy(dest, source, n);
  if (n < length) std::memset(dest + n, 0, length - n);
}

// A segment of a terminated record: record positions position..position+length-1 of its data.
void ExtractTerminated(const JobState& job, const KeySegment& segment, uint8_t* dest) {
  const size_t length = static_cast<size_t>(segment.length);
  const uint32_t recordLength = job.sort.recordLength;
  const uint32_t dataLength =
      recordLength > job.format.terminatorLength ? recordLength - job.format.terminatorLength : 0;
  const uint32_t first = static_cast<uint32_t>(segment.position);  // 1-based
  if (first < 1 || first > dataLength) {
    std::memset(dest, 0, length);
    return;
  }
  CopyZeroFilled(dest, length, job.ioBuffer.get() + first - 1, dataLength - first + 1);
}

// A field of a delimited record: its bytes (none for an empty field), or nothing when the
// record has fewer fields.
std::optional<std::span<const uint8_t>> FieldOf(const JobState& job, int16_t number) {
  const FieldTable& table = job.fieldTable;
  if (number < 1 || table.fieldCount < static_cast<uint32_t>(number)) return std::nullopt;
  const FieldEntry& entry = table.fields[static_cast<size_t>(number)];
  if (entry.start < 1 || entry.length == 0) return std::span<const uint8_t>{};
  size_t length = entry.length;
  // A field never reaches past the record's data.
  const uint32_t limit = job.sort.recordLength;
  if (entry.start - 1u + length > limit)
    length = entry.start - 1u < limit ? limit - (entry.start - 1u) : 0;
  return std::span<const uint8_t>(job.ioBuffer.get() + entry.start - 1, length);
}

void ExtractDelimitedText(const JobState& job, const KeySegment& segment, uint8_t* dest) {
  const size_t length = static_cast<size_t>(segment.length);
  const std::optional<std::span<const uint8_t>> field = FieldOf(job, segment.position);
  if (!field) {
    std::memset(dest, 0, length);
    return;
  }
  CopyZeroFilled(dest, length, field->data(), field->size());
}

// The numeric key of a field; returns whether this record's key bytes are kept as they are
// (false: complemented), which depends on the field's sign.
bool ExtractNumeric(const JobState& job, const KeySegment& segment, uint8_t* dest) {
  // A missing field is keyed as an empty one.
  const std::span<const uint8_t> field =
      FieldOf(job, segment.position).value_or(std::span<const uint8_t>{});
  const uint8_t* bytes = field.data();
  const size_t fieldLength = field.size();
  const size_t length = static_cast<size_t>(segment.length);
  if (length >= NumericKeyLength) {
    const bool keepBits = NormaliseNumericField(bytes, fieldLength, segment.direction, dest);
    if (length > NumericKeyLength)
      std::memset(dest + NumericKeyLength, 0, length - NumericKeyLength);
    return keepBits;
  }
  uint8_t key[NumericKeyLength];
  const bool keepBits = NormaliseNumericField(bytes, fieldLength, segment.direction, key);
  std::memcpy(dest, key, length);
  return keepBits;
}

// A segment of a fixed-length or dBASE record, read straight from its file; bytes past the end
// of the file are zero.
void ExtractFixed(JobState& job, uint8_t fileIndex, const KeySegment& segment, uint8_t* dest) {
  const uint32_t length = static_cast<uint32_t>(segment.length);
  const uint64_t offset = FixedRecordOffset(job.format.dbaseHeaderLength, job.format.fixedLength,
                                            job.sort.recordNumber) +
                          static_cast<uint32_t>(segment.position) - 1;
  platform::InputFile& file = job.inputFiles.entries[fileIndex].file;
  const uint32_t got = length > 0 ? file.ReadAt(offset, dest, length) : 0;
  if (got < length) std::memset(dest + got, 0, length - got);
}

}  // namespace

void BuildKeyRecord(uint8_t fileIndex, uint8_t* slot) {
  JobState& job = Job();
  const KeySpec& spec = job.keySpec;
  const bool fixed = job.format.fixedLength > 0;
  size_t offset = 0;  // where the current segment begins, 0-based
  for (uint32_t n = 1; n <= spec.segmentCount; ++n) {
    const KeySegment& segment = spec.segments[n];
    if (segment.length <= 0) continue;
    uint8_t* dest = slot + offset;
    SegmentTransforms transforms = TransformsOf(segment);
    if (fixed) {
      ExtractFixed(job, fileIndex, segment, dest);
    } else if (!job.format.delimited) {
      ExtractTerminated(job, segment, dest);
    } else if (spec.numericField[n]) {
      transforms.keepBits = ExtractNumeric(job, segment, dest);
    } else {
      ExtractDelimitedText(job, segment, dest);
    }
    TransformSegment(dest, static_cast<size_t>(segment.length), transforms);
    offset += static_cast<size_t>(segment.length);
  }

  const uint32_t width = job.sort.locatorWidth;
  uint8_t* trailer = slot + offset;
  uint8_t* lengthBytes = trailer + TrailerRecordLengthOffsetFor(width);
  trailer[TrailerFileIndexOffset] = fileIndex;
  if (fixed) {
    ++job.sort.recordLocator;  // the record's 1-based number
    PutLocator(trailer + TrailerLocatorOffset, job.sort.recordLocator, width);
    PutLength16(lengthBytes, 0);
  } else {
    PutLocator(trailer + TrailerLocatorOffset, job.sort.recordLocator, width);
    PutLength16(lengthBytes, job.sort.recordLength);
    job.sort.recordLocator += job.sort.recordLength;
  }
}

}  // namespace quilvex
