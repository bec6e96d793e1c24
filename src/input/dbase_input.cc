// dBASE tables: the checks of the table header, the key segments' field numbers turned into
// byte positions and widths within a record, and the copy of the header into the output.
//
// A table starts with a 32-byte header (version byte, header length H at offset 8, record
// length at offset 10, little-endian), followed by 32-byte field descriptors up to a block
// that begins with 0x0D; records start at H, each with a deletion flag before its fields.
#include "input/dbase_input.h"

#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

// The table header: version byte, date and record count, then two little-endian words.
constexpr uint32_t TableHeaderLength = 32;
constexpr uint32_t HeaderLengthOffset = 8;
constexpr uint32_t RecordLengthOffset = 10;
// A field descriptor: name, type letter, reserved bytes, width.
constexpr uint32_t DescriptorLength = 32;
constexpr uint8_t DescriptorTerminator = 0x0D;
constexpr uint32_t DescriptorTypeOffset = 11;
constexpr uint32_t DescriptorWidthOffset = 16;
static_assert(HeaderLengthOffset + 2 == RecordLengthOffset);
static_assert(RecordLengthOffset + 2 <= TableHeaderLength);
static_assert(DescriptorTypeOffset < DescriptorWidthOffset);
static_assert(DescriptorWidthOffset < DescriptorLength);
constexpr uint32_t MaxFieldNumber = 255;
// Positions are kept in the key segment's signed 16-bit field; a field starting beyond it
// cannot be keyed (a wrapped position would read the bytes of another record).
constexpr uint32_t MaxKeyPosition = 32767;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Number of whole descriptors in the area before the terminator block.
uint32_t DescriptorCount(const uint8_t* area, size_t areaLength) {
  uint32_t count = 0;
  while ((count + 1) * size_t{DescriptorLength} <= areaLength &&
         area[count * DescriptorLength] != DescriptorTerminator) {
    ++count;
  }
  return count;
}

}  // namespace

uint8_t DbaseFieldWidth(uint8_t typeLetter, uint8_t descriptorLength) {
  switch (typeLetter) {
    case 'C':
    case 'N':
      return descriptorLength;
    case 'D':
      return 8;
    case 'L':
      return 1;
    case 'M':
      return 10;
    default:
      return 0;
  }
}

ErrorCode ResolveDbaseKey(const uint8_t* area, size_t areaLength, KeySpec& spec,
                          RecordFormat& format) {
  const uint32_t descriptors = DescriptorCount(area, areaLength);
  auto typeOf = [area](uint32_t field) {
    return area[(field - 1) * DescriptorLength + DescriptorTypeOffset];
  };
  auto knownType = [](uint8_t type) {
    return type == 'C' || type == 'N' || type == 'L' || type == 'D' || type == 'M';
  };
  auto widthOf = [area, typeOf](uint32_t field) {
    return DbaseFieldWidth(typeOf(field),
                           area[(field - 1) * DescriptorLength + DescriptorWidthOffset]);
  };

  for (uint32_t i = 1; i <= spec.segmentCount; ++i) {
    KeySegment& segment = spec.segments[i];
    if (segment.position < 1 || uint32_t(segment.position) > MaxFieldNumber ||
        uint32_t(segment.position) > descriptors) {
      return ErrInvalidKeyPosition;
    }
    const uint32_t field = static_cast<uint32_t>(segment.position);
    const uint8_t type = typeOf(field);
    format.dbaseFieldNumber[i] = static_cast<uint8_t>(field);
    format.dbaseFieldType[i] = type;
    if (!knownType(type)) return ErrIllegalDbaseFile;

    uint32_t position = 2;  // byte 1 of a record is the deletion flag
    for (uint32_t before = 1; before < field; ++before) {
      if (!knownType(typeOf(before))) return ErrIllegalDbaseFile;
      position += widthOf(before);
    }
    if (position > MaxKeyPosition) return ErrInvalidKeyPosition;

    segment.length = widthOf(field);
    if (type == 'L') segment.caseInsensitive = true;
    segment.position = static_cast<int16_t>(position);
  }
  return 0;
}

void PrepareDbaseInput() {
  JobState& job = Job();
  RecordFormat& format = job.format;
  platform::InputFile& input = job.inputFiles.entries[1].file;
  uint8_t* buffer = job.ioBuffer.get();

  if (job.inputFiles.count > 1) AbortRun(ErrTooManyInputFiles);

  const uint32_t got = input.ReadAt(0, buffer, TableHeaderLength);
  format.dbaseVersion = buffer[0] & 0x0F;
  if (got < TableHeaderLength || (format.dbaseVersion != 3 && format.dbaseVersion != 4)) {
    AbortRun(ErrIllegalDbaseFile);
  }
  const uint16_t headerLength = Word(buffer + HeaderLengthOffset);
  const uint16_t recordLength = Word(buffer + RecordLengthOffset);
  // A record length of 0 would leave nothing to count records by.
  if (recordLength == 0 || headerLength < TableHeaderLength) AbortRun(ErrIllegalDbaseFile);
  format.dbaseHeaderLength = headerLength;
  format.fixedLength = recordLength;

  const uint32_t areaLength = headerLength - TableHeaderLength;
  if (areaLength > 0 && input.ReadAt(TableHeaderLength, buffer, areaLength) < areaLength) {
    AbortRun(ErrIllegalDbaseFile);
  }

  const ErrorCode result = ResolveDbaseKey(buffer, areaLength, job.keySpec, format);
  if (result != 0) AbortRun(result);
}

void CopyDbaseHeader() {
  JobState& job = Job();
  platform::InputFile& input = job.inputFiles.entries[1].file;
  const uint32_t headerLength = job.format.dbaseHeaderLength;
  const uint32_t got = input.ReadAt(0, job.ioBuffer.get(), headerLength);
  job.output.file.Write(job.ioBuffer.get(), got);
  job.output.file.Flush();  // a failing write is reported here, before "First pass complete."
}

}  // namespace quilvex
