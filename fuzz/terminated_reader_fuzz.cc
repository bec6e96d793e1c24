// Fuzzes the terminated and delimited record reader (ReadTerminatedRecord) over a temporary
// file. The first input byte picks the record format from a table (CR LF, LF, COMMA, long and
// odd terminators, delimiter or quote equal to a terminator byte) and whether the file is read
// through its mapping; the rest is the file.
// Properties, checked for every record against the file's bytes: each record is the file's
// bytes from the end of the previous one up to and including the first terminator after it;
// the last record without a terminator holds the rest of the file (less a final 0x1A) and
// counts a full terminator; no record is returned after that; every field lies inside its
// record's data. For records that are not delimited, the in-place reader
// (ReadTerminatedRecordInPlace) hands over the same records, with the same bytes held and the
// same reads made after each. Inputs stay below 65,535 bytes per record (run with -max_len),
// where the reader would end the run with error 41.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "input/terminated_reader.h"
#include "jobspec/record_format.h"
#include "shell/job_state.h"

namespace {

const char* const kFormats[] = {
    "CRLF",       "COMMA",      "LF",         "CR",
    "#0D0A0D0A",  "$3B27:LF",   "$2C22:CRLF", "#00",
    "#0A0A",      "#414243",    "$0A22:LF",   "$2C2C:CRLF",
    "$0D22:CRLF", "$2C0D:CRLF", "$2C0A:CRLF", "#0D0D0D0D0D0D0D0D",
    "#1A",        "$2C22:#1A",  "#4141",      "$2C41:#4142",
};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

std::string TempPath() {
  static std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quilvex-fuzz-XXXXXX";
    int fd = mkstemp(pattern.data());
    FUZZ_CHECK(fd >= 0);
    close(fd);
    static std::string removed;
    removed = pattern;
    std::atexit([] { unlink(removed.c_str()); });  // a normal end of the run removes it
    return pattern;
  }();
  return path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  FUZZ_CHECK(fd >= 0);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += size_t(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  static bool initialised = [] {
    quilvex::InitJobState();
    return true;
  }();
  (void)initialised;
  quilvex::JobState& job = quilvex::Job();

  job.format = quilvex::RecordFormat{};
  job.fieldTable.delimiter = 0x2C;
  job.fieldTable.quote = 0x22;
  job.fieldTable.fieldCount = 0;
  const quilvex::FormatTextResult format =
      quilvex::ApplyFormatText(kFormats[data[0] % kFormatCount], job.format);
  FUZZ_CHECK(format.error == 0);
  if (format.separators) {
    job.fieldTable.delimiter = format.separators->delimiter;
    job.fieldTable.quote = format.separators->quote;
  }
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  WriteFile(TempPath(), data + 1, size - 1);

  job.inputFiles.count = 1;
  quilvex::InputFileEntry& entry = job.inputFiles.entries[1];
  entry.name = TempPath();
  entry.file = quilvex::platform::InputFile();
  FUZZ_CHECK(entry.file.OpenReadWrite(entry.name));
  // Every other choice of the first byte reads through the input's mapping, as pass 1 does,
  // where the quick scan finds the records' ends in the mapping.
  if ((data[0] / kFormatCount) % 2 == 1) entry.file.ReadThroughMapping();
  job.sort.currentFile = 1;
  job.sort.ioBufferCount = 0;
  job.sort.recordLength = 0;

  const std::string terminator(reinterpret_cast<const char*>(job.format.terminator.data()),
                               job.format.terminatorLength);
  const size_t tl = terminator.size();
  const bool endsWithEof = !file.empty() && file.back() == '\x1A';
  size_t offset = 0;
  bool sawLast = false;
  uint16_t recordLength = 0;
  // Each record's bytes, then what is held and where the reads have got to.
  std::vector<std::string> records;
  std::vector<uint64_t> reads;
  for (size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls <= file.size() + 1);
    recordLength = quilvex::ReadTerminatedRecord(recordLength);
    if (recordLength == 0) break;
    FUZZ_CHECK(!sawLast);
    const uint8_t* record = job.ioBuffer.get();
    records.emplace_back(reinterpret_cast<const char*>(record), recordLength);
    reads.push_back(job.sort.ioBufferCount);
    reads.push_back(entry.file.Position());
    size_t found = file.find(terminator, offset);
    size_t dataLength;
    if (found != std::string::npos) {
      size_t want = found + tl - offset;
      FUZZ_CHECK(recordLength == want);
      FUZZ_CHECK(std::memcmp(record, file.data() + offset, want) == 0);
      dataLength = want - tl;
      offset += want;
    } else {
      dataLength = file.size() - offset - (endsWithEof ? 1 : 0);
      FUZZ_CHECK(dataLength > 0);
      FUZZ_CHECK(recordLength == dataLength + tl);
      FUZZ_CHECK(std::memcmp(record, file.data() + offset, dataLength) == 0);
      sawLast = true;
      offset = file.size();
    }
    if (job.format.delimited) {
      const quilvex::FieldTable& fields = job.fieldTable;
      for (uint32_t f = 1; f <= fields.fieldCount; ++f) {
        const quilvex::FieldEntry& e = fields.fields[f];
        FUZZ_CHECK(e.start >= 1);
        FUZZ_CHECK(uint32_t(e.start) - 1 + e.length <= dataLength);
      }
    }
  }
  // Everything but a final 0x1A after the last complete record was handed out.
  FUZZ_CHECK(offset == file.size() || (offset + 1 == file.size() && endsWithEof));
  entry.file.Close();

  if (!job.format.delimited) {
    entry.file = quilvex::platform::InputFile();
    FUZZ_CHECK(entry.file.OpenReadWrite(entry.name));
    if ((data[0] / kFormatCount) % 2 == 1) entry.file.ReadThroughMapping();
    job.sort.ioBufferCount = 0;
    size_t n = 0;
    quilvex::RecordInPlace inPlace;
    while ((inPlace = quilvex::ReadTerminatedRecordInPlace(inPlace)).length > 0) {
      FUZZ_CHECK(n < records.size());
      FUZZ_CHECK(inPlace.length == records[n].size());
      FUZZ_CHECK(std::memcmp(inPlace.bytes, records[n].data(),
                             inPlace.length - (n + 1 == records.size() && sawLast ? tl : 0)) == 0);
      FUZZ_CHECK(job.sort.ioBufferCount == reads[2 * n]);
      FUZZ_CHECK(entry.file.Position() == reads[2 * n + 1]);
      ++n;
    }
    FUZZ_CHECK(n == records.size());
    entry.file.Close();
  }
  return 0;
}
