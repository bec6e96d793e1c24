// The terminated and delimited record reader. Records are cut out of the current input file at
// the first occurrence of the terminator; the file is read in pieces of 128 bytes into the
// IoBuffer, which holds the current record and the bytes read beyond it. For delimited formats
// the fields of the record are entered in the FieldTable as the scan meets delimiters, quotes
// and the terminator.
//
// Two scans hand over the same records and fields. The plain scan looks at one byte per step
// and steps back over an abandoned partial terminator match. The quick scan searches the held
// bytes for the terminator's first byte (and, for delimited records, for the delimiter and the
// quote) and reads more only where the plain scan would; it is used whenever no terminator
// byte is the delimiter or the quote, since only then does stepping back over a partial match
// leave the field state alone.
//
// Records that are not delimited can also be handed over in place: where the input's mapping
// settles a record's end, the record is left in the mapping and the pieces the copy would have
// read are passed over there; elsewhere the held bytes are copied into the IoBuffer first and
// the quick scan cuts the record as always.
#include "input/terminated_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "input/end_of_file_byte.h"
#include "platform/failure_report.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

constexpr uint32_t ReadPieceLength = 128;

// The open field of a delimited record during the scan.
struct FieldScan {
  uint32_t fieldStart = 1;  // 1-based position where the open field begins
  bool inQuotes = false;    // a quoted stretch is open
  bool quoted = false;      // a quote byte was met since the open field began
};

struct Reader {
  JobState& job;
  uint8_t* buffer;
  platform::InputFile& file;
  uint16_t& held;  // ioBufferCount
  const uint8_t* terminator;
  uint32_t terminatorLength;
  bool delimited;
};

Reader MakeReader() {
  JobState& job = Job();
  return Reader{job,
                job.ioBuffer.get(),
                job.inputFiles.entries[job.sort.currentFile].file,
                job.sort.ioBufferCount,
                job.format.terminator.data(),
                job.format.terminatorLength,
                job.format.delimited};
}

// Enters a closed field. The length is computed by the caller in signed arithmetic; the odd
// quote rules can only make it negative with terminators that hold quote or delimiter bytes,
// and such a field is entered as empty rather than as a huge one.
void EnterField(FieldTable& table, uint32_t start, int32_t length) {
  if (table.fieldCount == MaxFields) return;  // more fields than bytes: only with such terminators
  const uint16_t n = ++table.fieldCount;
  table.fields[n].start = static_cast<uint16_t>(start > 65535 ? 65535 : start);
  table.fields[n].length = static_cast<uint16_t>(length < 0 ? 0 : length);
}

// Keeps every field of the record inside its data. Delimiters and quotes that are also
// terminator bytes are examined again when the scan steps back over a partial match, and the
// terminator that ends a field may then lie before the field's start; such fields are cut at
// the end of the data, so that no field holds terminator bytes or bytes past the record.
void KeepFieldsInsideData(FieldTable& table, uint32_t dataLength) {
  for (uint32_t n = 1; n <= table.fieldCount; ++n) {
    FieldEntry& field = table.fields[n];
    if (field.start > dataLength + 1) field.start = static_cast<uint16_t>(dataLength + 1);
    const uint32_t end = uint32_t{field.start} - 1 + field.length;
    if (end > dataLength) field.length = static_cast<uint16_t>(dataLength + 1 - field.start);
  }
}

// Drops the record handed over by the previous call: the bytes held beyond it move to the front.
void DropPreviousRecord(Reader& r, uint16_t recordLength) {
  if (recordLength == 0) return;
  const uint32_t rest = r.held > recordLength ? r.held - recordLength : 0;
  if (rest > 0) std::memmove(r.buffer, r.buffer + recordLength, rest);
  r.held = static_cast<uint16_t>(rest);
}

// The length of the next piece after `held` bytes (below IoBufferSize).
uint32_t PieceAfter(uint32_t held) {
  return held > IoBufferSize - ReadPieceLength ? IoBufferSize - held : ReadPieceLength;
}

// Reads the next piece of the file after the held bytes: 128 bytes, or the room that is left
// once more than 65,407 bytes are held. Returns the number of bytes read (0: the file is
// exhausted). With the IoBuffer full the record cannot be held; when the file still has bytes
// the run ends with error 41.
uint32_t ReadMore(Reader& r) {
  if (r.held == IoBufferSize) {
    uint8_t probe = 0;
    if (r.file.Read(&probe, 1) > 0) AbortRun(ErrRecordTooLong);
    return 0;
  }
  const uint32_t got = r.file.Read(r.buffer + r.held, PieceAfter(r.held));
  r.held = static_cast<uint16_t>(r.held + got);
  return got;
}

// The end of the file was reached without a terminator. The held bytes, less a final 0x1A of
// the file, are the last record; it counts a full terminator that the file does not hold.
uint16_t FinishAtEndOfFile(Reader& r, const FieldScan& scan) {
  if (r.held == 0) return 0;
  const uint64_t size = r.file.Size();
  uint8_t last = 0;
  const uint32_t got = r.file.ReadAt(size - 1, &last, 1);
  const uint32_t dataLength = r.held - (EndsInEndOfFileByte(&last, got) ? 1u : 0u);
  if (dataLength == 0) {
    r.held = 0;
    return 0;
  }
  const uint32_t total = dataLength + r.terminatorLength;
  if (total > IoBufferSize) AbortRun(ErrRecordTooLong);
  const uint16_t recordLength = static_cast<uint16_t>(total);
  if (r.delimited && !scan.inQuotes) {
    EnterField(r.job.fieldTable, scan.fieldStart,
               int32_t(dataLength) + 1 - int32_t(scan.fieldStart) - (scan.quoted ? 1 : 0));
  }
  if (r.delimited) KeepFieldsInsideData(r.job.fieldTable, dataLength);
  r.held = recordLength;
  return recordLength;
}

// How many terminator bytes match at 0-based index i of the held bytes (stops at a mismatch or
// at the end of the held bytes).
uint32_t MatchAt(const Reader& r, uint32_t i) {
  const uint32_t available = r.held - i;
  uint32_t k = 0;
  while (k < r.terminatorLength && k < available && r.buffer[i + k] == r.terminator[k]) ++k;
  return k;
}

// The longest stretch of the input, from the record's start, that the search in the mapping
// looks at (below half a file buffer, as InputFile::MappedBytes wants).
constexpr uint32_t MappedSearchLength = 16 * 1024;

// Where the current record ends (its length, terminator included) when the input's mapping
// shows it: the held bytes are the input's bytes just before the read position, so the first
// terminator after the record's start is found in the mapping itself, where the bytes were not
// just copied (a search of bytes just stored waits for the stores). 0 when the mapping does not
// settle it: no mapping, no whole terminator within the stretch, or a record longer than the
// IoBuffer; the scan of the held bytes then decides, as always. With the end, the record's
// first byte in the mapping.
struct MappedRecordEnd {
  uint32_t end = 0;
  const uint8_t* bytes = nullptr;
};

MappedRecordEnd FindRecordEndInMapping(const Reader& r) {
  const uint64_t position = r.file.Position();
  if (position < r.held) return {};
  const uint64_t start = position - r.held;
  const uint64_t left = r.file.Size() > start ? r.file.Size() - start : 0;
  const auto length = static_cast<uint32_t>(std::min<uint64_t>(left, MappedSearchLength));
  const uint8_t* bytes = r.file.MappedBytes(start, length);
  if (bytes == nullptr) return {};
  const uint8_t first = r.terminator[0];
  for (uint32_t from = 0; from < length;) {
    const void* hit = std::memchr(bytes + from, first, length - from);
    if (hit == nullptr) return {};
    const auto i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes);
    uint32_t k = 1;
    while (k < r.terminatorLength && i + k < length && bytes[i + k] == r.terminator[k]) ++k;
    if (k == r.terminatorLength)
      return i + k <= IoBufferSize ? MappedRecordEnd{i + k, bytes} : MappedRecordEnd{};
    if (i + k == length) return {};  // a partial match runs to the end of the stretch
    from = i + 1;
  }
  return {};
}

uint32_t RecordEndInMapping(const Reader& r) { return FindRecordEndInMapping(r).end; }

uint16_t QuickScanPlain(Reader& r) {
  // Read in the same pieces as the scan below reads them, up to the record's end.
  if (const uint32_t end = RecordEndInMapping(r); end > 0) {
    while (r.held < end) {
      if (ReadMore(r) == 0) break;  // the input lost bytes: the scan below finds out
    }
    if (r.held >= end) return static_cast<uint16_t>(end);
  }
  const uint8_t first = r.terminator[0];
  uint32_t from = 0;  // first index where the terminator may still begin
  for (;;) {
    while (from < r.held) {
      const void* hit = std::memchr(r.buffer + from, first, r.held - from);
      if (hit == nullptr) {
        from = r.held;
        break;
      }
      const uint32_t i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - r.buffer);
      const uint32_t k = MatchAt(r, i);
      if (k == r.terminatorLength) return static_cast<uint16_t>(i + r.terminatorLength);
      if (k == r.held - i) {
        from = i;  // a partial match runs to the end of the held bytes: read on
        break;
      }
      from = i + 1;
    }
    if (ReadMore(r) == 0) return FinishAtEndOfFile(r, FieldScan{});
  }
}

// Byte classes of the delimited quick scan.
constexpr uint8_t ClassQuote = 1;
constexpr uint8_t ClassDelimiter = 2;
constexpr uint8_t ClassTerminator = 4;

// The byte classes for a quote, delimiter and terminator's first byte, built again only when
// they change.
const ByteClassTable& ByteClasses(ByteClassTable& table, uint8_t quote, uint8_t delimiter,
                                  uint8_t first) {
  const int key = quote << 16 | delimiter << 8 | first;
  if (key != table.builtFor) {
    table.classes.fill(0);
    table.classes[first] |= ClassTerminator;
    table.classes[delimiter] |= ClassDelimiter;
    table.classes[quote] |= ClassQuote;
    table.builtFor = key;
  }
  return table;
}

uint16_t QuickScanDelimited(Reader& r) {
  FieldTable& table = r.job.fieldTable;
  const std::array<uint8_t, 256>& classes =
      ByteClasses(r.job.byteClasses, table.quote, table.delimiter, r.terminator[0]).classes;
  FieldScan scan;
  uint32_t i = 0;  // 0-based index of the next byte to examine
  for (;;) {
    while (i < r.held) {
      const uint8_t c = classes[r.buffer[i]];
      if (c == 0) {
        ++i;
        continue;
      }
      const uint32_t position = i + 1;
      if (c & ClassQuote) {
        scan.inQuotes = !scan.inQuotes;
        scan.quoted = true;
        if (scan.inQuotes) scan.fieldStart = position + 1;
        ++i;
        continue;
      }
      if (c & ClassDelimiter) {
        if (!scan.inQuotes) {
          EnterField(table, scan.fieldStart,
                     int32_t(position) - int32_t(scan.fieldStart) - (scan.quoted ? 1 : 0));
          scan.fieldStart = position + 1;
          scan.quoted = false;
        }
        ++i;
        continue;
      }
      const uint32_t k = MatchAt(r, i);
      if (k == r.terminatorLength) {
        const uint32_t end = i + r.terminatorLength;
        if (!scan.inQuotes) {
          EnterField(table, scan.fieldStart,
                     int32_t(end) + 1 - int32_t(scan.fieldStart) - int32_t(r.terminatorLength) -
                         (scan.quoted ? 1 : 0));
        }
        return static_cast<uint16_t>(end);
      }
      if (k == r.held - i) break;  // a partial match runs to the end of the held bytes
      ++i;
    }
    if (ReadMore(r) == 0) return FinishAtEndOfFile(r, scan);
  }
}

bool TerminatorHoldsFieldBytes(const Reader& r) {
  const FieldTable& table = r.job.fieldTable;
  for (uint32_t k = 0; k < r.terminatorLength; ++k) {
    if (r.terminator[k] == table.quote || r.terminator[k] == table.delimiter) return true;
  }
  return false;
}

// The same piece as ReadMore, passed over in the mapping instead of copied (the caller holds
// fewer than IoBufferSize bytes).
uint32_t PassMore(Reader& r) {
  const uint32_t got = r.file.PassMapped(PieceAfter(r.held));
  r.held = static_cast<uint16_t>(r.held + got);
  return got;
}

// Copies the held bytes, the input's bytes just before the read position, from the mapping
// into the IoBuffer, where the scan of the held bytes reads them.
void CopyHeldFromMapping(Reader& r) {
  const uint64_t start = r.file.Position() - r.held;
  for (uint32_t done = 0; done < r.held;) {
    const uint32_t n = std::min<uint32_t>(r.held - done, MappedSearchLength);
    const uint8_t* bytes = r.file.MappedBytes(start + done, n);
    // Never: the held bytes were read from there.
    if (bytes == nullptr) platform::ReportFailure(platform::FailureShortRead);
    std::memcpy(r.buffer + done, bytes, n);
    done += n;
  }
}

}  // namespace

RecordInPlace ReadTerminatedRecordInPlace(RecordInPlace previous) {
  Reader r = MakeReader();
  const bool buffered = previous.bytes == r.buffer;  // the held bytes are in the IoBuffer
  if (buffered) {
    DropPreviousRecord(r, previous.length);
  } else {
    r.held = static_cast<uint16_t>(r.held > previous.length ? r.held - previous.length : 0);
  }
  // The pieces the scan would read up to the record's end, passed over where they lie.
  if (const MappedRecordEnd found = FindRecordEndInMapping(r); found.end > 0) {
    while (r.held < found.end) {
      if (PassMore(r) == 0) break;  // the input lost bytes: the scan below finds out
    }
    if (r.held >= found.end) return RecordInPlace{found.bytes, uint16_t(found.end)};
  }
  if (!buffered) CopyHeldFromMapping(r);
  const uint16_t length = QuickScanPlain(r);
  return RecordInPlace{length > 0 ? r.buffer : nullptr, length};
}

uint16_t ReadTerminatedRecordByteByByte(uint16_t previousLength) {
  Reader r = MakeReader();
  FieldTable& table = r.job.fieldTable;
  FieldScan scan;
  if (r.delimited) table.fieldCount = 0;
  DropPreviousRecord(r, previousLength);

  uint32_t match = 0;
  uint32_t position = 0;  // recordLength during the scan
  while (match < r.terminatorLength) {
    ++position;
    if (position > r.held) {
      if (ReadMore(r) == 0) return FinishAtEndOfFile(r, scan);
    }
    bool completed = false;
    if (r.buffer[position - 1] == r.terminator[match]) {
      ++match;
      completed = match == r.terminatorLength;
    } else if (match > 0) {
      position -= match;  // resume with the byte after the abandoned match's first byte
      match = 0;
    }
    if (!r.delimited) continue;
    const uint8_t byte = r.buffer[position - 1];
    if (byte == table.quote) {
      scan.inQuotes = !scan.inQuotes;
      scan.quoted = true;
      if (scan.inQuotes) scan.fieldStart = position + 1;
    } else if (!scan.inQuotes && (completed || byte == table.delimiter)) {
      const int32_t length =
          completed ? int32_t(position) + 1 - int32_t(scan.fieldStart) - int32_t(r.terminatorLength)
                    : int32_t(position) - int32_t(scan.fieldStart);
      EnterField(table, scan.fieldStart, length - (scan.quoted ? 1 : 0));
      scan.fieldStart = position + 1;
      scan.quoted = false;
    }
  }
  if (r.delimited) KeepFieldsInsideData(table, position - r.terminatorLength);
  return static_cast<uint16_t>(position);
}

uint16_t ReadTerminatedRecord(uint16_t previousLength) {
  Reader r = MakeReader();
  if (r.delimited && TerminatorHoldsFieldBytes(r))
    return ReadTerminatedRecordByteByByte(previousLength);
  if (r.delimited) r.job.fieldTable.fieldCount = 0;
  DropPreviousRecord(r, previousLength);
  return r.delimited ? QuickScanDelimited(r) : QuickScanPlain(r);
}

}  // namespace quilvex
