// The terminated and delimited record reader: the records, lengths and fields it yields for
// byte inputs, its 128-byte reads, the record length limit, and the quick scan and the
// in-place reader against the one-byte-per-step scan on random inputs.
#include "input/terminated_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shell/job_state.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using Reader = uint16_t (*)(uint16_t);

struct Field {
  uint16_t start;
  std::string bytes;
  bool operator==(const Field&) const = default;
};

struct Record {
  uint16_t length;   // terminator included
  std::string data;  // the first length - terminatorLength bytes
  std::vector<Field> fields;
  bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* os) {
  *os << "{len " << r.length << " data ";
  for (unsigned char c : r.data) {
    if (c >= 32 && c < 127)
      *os << c;
    else
      *os << "\\x" << std::hex << int(c) << std::dec;
  }
  *os << " fields " << r.fields.size() << "}";
}

struct Format {
  std::string terminator = "\r\n";
  bool delimited = false;
  uint8_t delimiter = ',';
  uint8_t quote = '"';
};

const Format CrLf{};
const Format Comma{"\r\n", true, ',', '"'};
const Format Lf{"\n"};
const Format DoubleCrLf{"\r\n\r\n"};
const Format SemicolonApostropheLf{"\n", true, ';', '\''};

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitJobState(); }

  // Input file 1 holds `contents`; the job is set up as pass 1 leaves it before a file's first
  // record.
  void Prepare(const std::string& contents, const Format& format) {
    JobState& job = Job();
    job.inputFiles.entries[1].file = platform::InputFile();
    dir.Write("in.txt", contents);
    job.inputFiles.count = 1;
    job.inputFiles.entries[1].name = dir / "in.txt";
    job.format = RecordFormat{};
    job.format.terminatorLength = static_cast<uint8_t>(format.terminator.size());
    for (size_t i = 0; i < format.terminator.size(); ++i) {
      job.format.terminator[i] = static_cast<uint8_t>(format.terminator[i]);
    }
    job.format.delimited = format.delimited;
    job.fieldTable.delimiter = format.delimiter;
    job.fieldTable.quote = format.quote;
    Restart();
  }

  // Input file 1 opened afresh, read from its first byte.
  void Restart() {
    ASSERT_TRUE(Job().inputFiles.entries[1].file.OpenReadWrite(dir / "in.txt"));
    Job().sort.currentFile = 1;
    Job().sort.ioBufferCount = 0;
    Job().sort.recordLength = 0;
  }

  // Every record the reader hands over, until it returns false.
  std::vector<Record> ReadAll(Reader reader, std::vector<uint64_t>* heldCounts = nullptr) {
    JobState& job = Job();
    std::vector<Record> records;
    uint16_t length = 0;
    while ((length = reader(length)) > 0) {
      Record r;
      r.length = length;
      const uint8_t* buffer = job.ioBuffer.get();
      r.data.assign(reinterpret_cast<const char*>(buffer), length - job.format.terminatorLength);
      if (job.format.delimited) {
        for (uint32_t n = 1; n <= job.fieldTable.fieldCount; ++n) {
          const FieldEntry& e = job.fieldTable.fields[n];
          // Every field lies inside the record's data, whatever the terminator holds.
          EXPECT_GE(e.start, 1);
          EXPECT_LE(e.start - 1u + e.length, r.data.size()) << "field " << n;
          r.fields.push_back(
              {e.start,
               std::string(reinterpret_cast<const char*>(buffer) + e.start - 1, e.length)});
        }
      }
      records.push_back(r);
      // What is held and where the input's reads have got to: the reads made so far.
      if (heldCounts) {
        heldCounts->push_back(job.sort.ioBufferCount);
        heldCounts->push_back(job.inputFiles.entries[1].file.Position());
      }
      if (records.size() > 100000) break;  // a reader that never ends
    }
    return records;
  }

  // Every record the in-place reader hands over, with what is held and where the reads have
  // got to after each; a record in the IoBuffer starts there.
  std::vector<Record> ReadAllInPlace(std::vector<uint64_t>& heldCounts) {
    JobState& job = Job();
    std::vector<Record> records;
    RecordInPlace record;
    while ((record = ReadTerminatedRecordInPlace(record)).length > 0) {
      EXPECT_NE(record.bytes, nullptr);
      if (record.bytes == nullptr) break;
      records.push_back({record.length,
                         std::string(reinterpret_cast<const char*>(record.bytes),
                                     record.length - job.format.terminatorLength),
                         {}});
      heldCounts.push_back(job.sort.ioBufferCount);
      heldCounts.push_back(job.inputFiles.entries[1].file.Position());
      if (records.size() > 100000) break;  // a reader that never ends
    }
    EXPECT_EQ(record.bytes, nullptr) << "no record, no bytes";
    return records;
  }

  // Both scans yield the same records, held bytes and reads, also where the quick scan finds
  // the records' ends in the input's mapping (as pass 1 reads), and so does the in-place
  // reader of records that are not delimited, mapped or not; returns them.
  std::vector<Record> ReadBoth(const std::string& contents, const Format& format) {
    Prepare(contents, format);
    std::vector<uint64_t> referenceHeld, quickHeld, mappedHeld;
    const std::vector<Record> reference = ReadAll(ReadTerminatedRecordByteByByte, &referenceHeld);
    Restart();
    const std::vector<Record> quick = ReadAll(ReadTerminatedRecord, &quickHeld);
    EXPECT_EQ(quick, reference);
    EXPECT_EQ(quickHeld, referenceHeld);
    Restart();
    Job().inputFiles.entries[1].file.ReadThroughMapping();
    const std::vector<Record> mapped = ReadAll(ReadTerminatedRecord, &mappedHeld);
    EXPECT_EQ(mapped, reference) << "read through the mapping";
    EXPECT_EQ(mappedHeld, referenceHeld) << "read through the mapping";
    if (!format.delimited) {
      for (const bool mapping : {true, false}) {
        Restart();
        if (mapping) Job().inputFiles.entries[1].file.ReadThroughMapping();
        std::vector<uint64_t> inPlaceHeld;
        EXPECT_EQ(ReadAllInPlace(inPlaceHeld), reference) << "in place, mapped " << mapping;
        EXPECT_EQ(inPlaceHeld, referenceHeld) << "in place, mapped " << mapping;
      }
    }
    return quick;
  }

  test::TempDir dir;
};

std::vector<Record> Plain(std::initializer_list<std::pair<uint16_t, std::string>> list) {
  std::vector<Record> records;
  for (const auto& [length, data] : list) records.push_back({length, data, {}});
  return records;
}

TEST_F(ReaderTest, TerminatedRecords) {
  struct Case {
    const char* name;
    std::string contents;
    Format format;
    std::vector<Record> records;
  };
  const std::string eof = "\x1A";
  const Case cases[] = {
      {"empty file", "", CrLf, {}},
      {"lone end-of-file byte", eof, CrLf, {}},
      {"one record", "abc\r\n", CrLf, Plain({{5, "abc"}})},
      {"record then end-of-file byte", "abc\r\n" + eof, CrLf, Plain({{5, "abc"}})},
      {"unterminated last record", "abc", CrLf, Plain({{5, "abc"}})},
      {"unterminated before end-of-file byte", "abc" + eof, CrLf, Plain({{5, "abc"}})},
      {"CR at end is data", "abc\r", CrLf, Plain({{6, "abc\r"}})},
      {"first CR of CR CR LF is data", "A\r\r\n", CrLf, Plain({{4, "A\r"}})},
      {"empty records", "\r\n\r\nx\r\n", CrLf, Plain({{2, ""}, {2, ""}, {3, "x"}})},
      {"LF inside a CR LF record", "a\nb\r\nc", CrLf, Plain({{5, "a\nb"}, {3, "c"}})},
      {"partial match abandoned", "a\r\nb\r\n\r\nz\r\n\r\n", DoubleCrLf,
       Plain({{8, "a\r\nb"}, {5, "z"}})},
      {"partial terminator at end is data", "ab\r\n\r", DoubleCrLf, Plain({{9, "ab\r\n\r"}})},
      {"one-byte terminator", "abc\n", Lf, Plain({{4, "abc"}})},
      {"one-byte terminator, unterminated", "abc\nde", Lf, Plain({{4, "abc"}, {3, "de"}})},
      {"one-byte terminator, end-of-file byte", "abc\nde" + eof, Lf,
       Plain({{4, "abc"}, {3, "de"}})},
      {"0x1A inside a record is data",
       "a\x1A"
       "b\r\n",
       CrLf,
       Plain({{5,
               "a\x1A"
               "b"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBoth(c.contents, c.format), c.records);
  }
}

TEST_F(ReaderTest, DelimitedFields) {
  struct Case {
    const char* name;
    std::string contents;
    Format format;
    std::vector<std::vector<Field>> fields;  // per record
  };
  const Case cases[] = {
      {"quoted delimiter", "a,\"b,c\",d\r\n", Comma, {{{1, "a"}, {4, "b,c"}, {9, "d"}}}},
      {"empty quoted field", "\"\",x\r\n", Comma, {{{2, ""}, {4, "x"}}}},
      {"empty last field", "a,b,\r\n", Comma, {{{1, "a"}, {3, "b"}, {5, ""}}}},
      {"open quote at terminator", "a,\"b\r\n", Comma, {{{1, "a"}}}},
      {"unterminated last record", "a,bc", Comma, {{{1, "a"}, {3, "bc"}}}},
      {"unterminated before end-of-file byte", "a,bc\x1A", Comma, {{{1, "a"}, {3, "bc"}}}},
      {"quoted field at end of file", "a,\"b\"", Comma, {{{1, "a"}, {4, "b"}}}},
      {"quotes inside a field", "a\"b\"cd,e\r\n", Comma, {{{3, "b\"c"}, {8, "e"}}}},
      {"doubled quote", "\"a\"\"b\"\r\n", Comma, {{{5, "b"}}}},
      {"bytes before the opening quote", "x\"ab\",y\r\n", Comma, {{{3, "ab"}, {7, "y"}}}},
      {"terminator only", "\r\n", Comma, {{{1, ""}}}},
      {"two records", "a,b\r\nc\r\n", Comma, {{{1, "a"}, {3, "b"}}, {{1, "c"}}}},
      {"semicolon, apostrophe, LF",
       "x;'a;b';z\ny;\n",
       SemicolonApostropheLf,
       {{{1, "x"}, {4, "a;b"}, {9, "z"}}, {{1, "y"}, {3, ""}}}},
      {"double quote is data with the apostrophe",
       "\"a;b\"\n",
       SemicolonApostropheLf,
       {{{1, "\"a"}, {4, "b\""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Record> records = ReadBoth(c.contents, c.format);
    ASSERT_EQ(records.size(), c.fields.size());
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].fields, c.fields[i]);
  }
}

TEST_F(ReaderTest, TerminatorSplitAcrossReads) {
  // The CR is byte 128 and the LF byte 129: they arrive in different 128-byte reads. The
  // second case puts the split into the four-byte terminator after a partial match.
  const std::string a(127, 'a');
  EXPECT_EQ(ReadBoth(a + "\r\nxy\r\n", CrLf), Plain({{129, a}, {4, "xy"}}));
  const std::string b(126, 'b');
  EXPECT_EQ(ReadBoth(b + "\r\nq\r\n\r\n", DoubleCrLf), Plain({{133, b + "\r\nq"}}));
  const std::string c(200, 'c');
  EXPECT_EQ(ReadBoth(c + "," + std::string(126, 'd') + "\r\n", Comma).at(0).fields,
            (std::vector<Field>{{1, c}, {202, std::string(126, 'd')}}));
}

TEST_F(ReaderTest, LongestRecordsAreHeld) {
  const std::string data(65533, 'x');
  std::vector<Record> records = ReadBoth(data + "\r\nab\r\n", CrLf);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].length, 65535);
  EXPECT_EQ(records[0].data, data);
  EXPECT_EQ(records[1].data, "ab");
  // Unterminated: 65,533 data bytes and a counted terminator make 65,535.
  records = ReadBoth(data + "\x1A", CrLf);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].length, 65535);
}

// Records around the stretch of the input the quick scan searches in the mapping (16 KiB from
// the record's start): a terminator that ends just inside it, one split across its end, and
// records longer than it, which the scan of the held bytes settles as always.
TEST_F(ReaderTest, RecordsAroundTheSearchInTheMappingReadAsAlways) {
  const uint32_t stretch = 16 * 1024;
  for (const uint32_t data : {stretch - 3, stretch - 2, stretch - 1, stretch, stretch + 500}) {
    SCOPED_TRACE(data);
    const std::string record(data, 'r');
    const std::vector<Record> records =
        ReadBoth(record + "\r\n" + std::string(70, 's') + "\r\n\r", CrLf);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].length, data + 2);
    EXPECT_EQ(records[1].length, 72);
    EXPECT_EQ(records[2], (Record{3, "\r", {}})) << "a CR at the end is data";
    // A partial match (CR LF) at the start, and the whole terminator after a CR of data.
    EXPECT_EQ(ReadBoth("x\r\n" + record + "\r\r\n\r\n", DoubleCrLf),
              Plain({{static_cast<uint16_t>(data + 8), "x\r\n" + record + "\r"}}));
  }
}

TEST_F(ReaderTest, RecordOver65535BytesIsError41) {
  const std::string cases[] = {
      std::string(70000, 'a') + "\r\nb\r\n",
      std::string(65534, 'a') + "\r\n",  // 65,536 with its terminator
      std::string(65534, 'a'),           // unterminated: the counted terminator makes 65,536
      std::string(65535, 'a'),           // fills the buffer exactly, then the file ends
      std::string(65534, 'a') + "\x1A",
  };
  for (const Reader reader : {ReadTerminatedRecord, ReadTerminatedRecordByteByByte}) {
    for (const bool mapped : {false, true}) {
      for (const std::string& contents : cases) {
        Prepare(contents, CrLf);
        if (mapped) Job().inputFiles.entries[1].file.ReadThroughMapping();
        EXPECT_EXIT(ReadAll(reader), ::testing::ExitedWithCode(41), "");
      }
    }
  }
  for (const bool mapped : {false, true}) {
    for (const std::string& contents : cases) {
      Prepare(contents, CrLf);
      if (mapped) Job().inputFiles.entries[1].file.ReadThroughMapping();
      std::vector<uint64_t> held;
      EXPECT_EXIT(ReadAllInPlace(held), ::testing::ExitedWithCode(41), "") << "in place";
    }
  }
}

TEST_F(ReaderTest, ManyFieldsAndLongFields) {
  std::string record;
  for (int n = 1; n <= 300; ++n) {
    if (n > 1) record += ',';
    record += std::to_string(n);
  }
  const std::string longField(300, 'L');
  const std::vector<Record> records =
      ReadBoth(record + "\r\n" + "a,\"" + longField + "\",b\r\n", Comma);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].fields.size(), 300u);
  EXPECT_EQ(records[0].fields[255].bytes, "256");
  EXPECT_EQ(records[0].fields[299].bytes, "300");
  EXPECT_EQ(records[0].fields[299].start, record.size() - 2);
  ASSERT_EQ(records[1].fields.size(), 3u);
  EXPECT_EQ(records[1].fields[1], (Field{4, longField}));
  EXPECT_EQ(records[1].fields[2], (Field{306, "b"}));
}

TEST_F(ReaderTest, FieldsNeverReachIntoTheTerminator) {
  // With a delimiter that is also a terminator byte, the plain steps close a field inside the
  // terminator, or enter one that starts past the data with a negative length. Such fields
  // are cut at the end of the data instead of holding terminator bytes or wrapping around.
  EXPECT_EQ(ReadBoth("x\r\n", {"\r\n", true, '\r', '"'}).at(0).fields,
            (std::vector<Field>{{1, "x"}, {2, ""}}));
  EXPECT_EQ(ReadBoth("xa,a", {"a,a", true, ',', '\''}).at(0).fields,
            (std::vector<Field>{{1, "x"}, {2, ""}}));
}

// The quick scan against the plain scan: random files over a small alphabet that holds every
// byte with a meaning, with records around the 128-byte reads, for several terminators,
// delimited and not. Terminators that contain the delimiter or the quote are included: the
// plain scan examines their bytes again after a partial match, and a field could then reach
// into the terminator (or start past the data) unless it is cut at the end of the data.
TEST_F(ReaderTest, QuickScanMatchesPlainScanOnRandomInput) {
  const std::string alphabet = std::string("ab\r\n,\"';") + '\x1A';
  const Format formats[] = {
      CrLf,
      Lf,
      DoubleCrLf,
      {"\r"},
      {"aab"},
      {"\r\r\n"},
      {"abcdefgh"},
      Comma,
      SemicolonApostropheLf,
      {"\n", true, ',', '"'},
      {"\r\n\r\n", true, ',', '"'},
      {"\r\n", true, ';', ';'},   // delimiter and quote the same byte
      {",\r\n", true, ',', '"'},  // terminator holds the delimiter
      {"\"\n", true, ',', '"'},   // terminator holds the quote
      {"a,a", true, ',', '\''},
      {"\r\n", true, '\r', '"'},  // delimiter CR
      {"\r\n", true, ',', '\n'},  // quote LF
      {"\n", true, '\n', '"'},    // delimiter LF, the whole terminator
      {"ab", true, ',', 'a'},
  };
  std::mt19937 random(20240611);
  for (const Format& format : formats) {
    for (int round = 0; round < 60; ++round) {
      // Mostly short files; some with long stretches so that records span several reads.
      const size_t length = random() % (round % 4 == 0 ? 3000 : 300);
      const int weightOfA = static_cast<int>(random() % 3);  // more plain bytes in some files
      std::string contents;
      for (size_t i = 0; i < length; ++i) {
        const unsigned pick = random() % (alphabet.size() + 4 * weightOfA);
        contents += pick < alphabet.size() ? alphabet[pick] : 'a';
      }
      SCOPED_TRACE("format terminator length " + std::to_string(format.terminator.size()) +
                   ", round " + std::to_string(round));
      ReadBoth(contents, format);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quilvex
