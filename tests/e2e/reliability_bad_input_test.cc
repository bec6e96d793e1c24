// Bad input end to end: binary garbage, NUL bytes, overlong lines, very wide delimited records,
// broken dBASE headers, a binary settings file and unusual file names. Each case ends as its
// table row says (sorted correctly, or its abort code with the abort block), never with
// a crash, and inputs are never changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability_support.h"
#include "support/test_support.h"

namespace quilvex::test::reliability {
namespace {

struct BadInputCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::string destination;
  int exitCode;          // 0: sorted; otherwise the abort code
  std::string expected;  // the destination after a successful run
};

std::string Garbage(size_t n, uint32_t seed) {
  // Random bytes of every value, cut into lines of up to 300 bytes by CR LF.
  std::string text;
  while (text.size() < n) {
    size_t length = (seed = seed * 1103515245u + 12345u) >> 8 & 0xFF;
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>(seed >> 16);
    }
    text += "\r\n";
  }
  return text;
}

std::string NulLines() {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    std::string line(5, '\0');
    line[i % 5] = static_cast<char>('a' + i % 7);
    line += std::to_string(i);
    text += line + "\r\n";
  }
  return text;
}

// n lines of `fields` comma-separated fields; field `keyField` holds a letter that varies.
std::string WideRecords(int n, int fields, int keyField) {
  std::string text;
  for (int r = 0; r < n; ++r) {
    for (int f = 1; f <= fields; ++f) {
      if (f > 1) text += ',';
      text +=
          f == keyField ? std::string(1, static_cast<char>('z' - (r * 7) % 26)) : std::to_string(f);
    }
    text += "\r\n";
  }
  return text;
}

std::string SortWideByField(const std::string& text, int keyField) {
  // The key letter of each line is the first byte after keyField - 1 commas.
  std::vector<std::pair<char, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start) + 2;
    std::string line = text.substr(start, end - start);
    size_t pos = 0;
    for (int c = 1; c < keyField; ++c) pos = line.find(',', pos) + 1;
    lines.push_back({line[pos], line});
    start = end;
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& l : lines) out += l.second;
  return out;
}

std::string LongFieldRecords() {
  // Field 2 is 300 bytes long and the lines differ only at its byte 290.
  std::string text;
  for (int r = 0; r < 40; ++r) {
    std::string field(300, 'f');
    field[289] = static_cast<char>('Z' - r % 26);
    text += "x," + field + "," + std::to_string(r) + "\r\n";
  }
  return text;
}

std::string DbaseHeaderVariant(char version, int headerLength, size_t keepBytes) {
  std::vector<DbaseField> fields = {{"NAME", 'C', 12}, {"AMOUNT", 'N', 6}};
  std::string t = DbaseTable(fields, DbaseNameRecords(20));
  t[0] = version;
  if (headerLength >= 0) {
    t[8] = static_cast<char>(headerLength & 0xFF);
    t[9] = static_cast<char>(headerLength >> 8);
  }
  return t.substr(0, std::min(keepBytes, t.size()));
}

std::vector<BadInputCase> Cases() {
  std::vector<BadInputCase> cases;
  std::string garbage = Garbage(200000, 11);
  cases.push_back({"binary garbage as CR LF records",
                   {{"in.bin", garbage}},
                   {"in.bin", "out.bin"},
                   "out.bin",
                   0,
                   StableSortLines(garbage, "\r\n", 0, 100)});
  std::string nuls = NulLines();
  cases.push_back({"NUL bytes in keys",
                   {{"nul.txt", nuls}},
                   {"nul.txt", "out.txt", "", "1(5)"},
                   "out.txt",
                   0,
                   StableSortLines(nuls, "\r\n", 0, 5)});
  cases.push_back({"a line of 70,000 bytes",
                   {{"long.txt", "a\r\n" + std::string(70000, 'x') + "\r\n"}},
                   {"long.txt", "out.txt"},
                   "out.txt",
                   41,
                   ""});
  std::string wide = WideRecords(60, 400, 350);
  cases.push_back({"400 fields, key on field 350",
                   {{"wide.csv", wide}},
                   {"wide.csv", "out.csv", "COMMA", "350"},
                   "out.csv",
                   0,
                   SortWideByField(wide, 350)});
  std::string longField = LongFieldRecords();
  cases.push_back({"a field of 300 bytes",
                   {{"f.csv", longField}},
                   {"f.csv", "out.csv", "COMMA", "2(300)"},
                   "out.csv",
                   0,
                   StableSortLines(longField, "\r\n", 2, 300)});
  cases.push_back({"dBASE header cut at 20 bytes",
                   {{"t.dbf", DbaseHeaderVariant(3, -1, 20)}},
                   {"t.dbf", "out.dbf", "DBASE", "1"},
                   "out.dbf",
                   24,
                   ""});
  cases.push_back({"dBASE header length 16",
                   {{"t.dbf", DbaseHeaderVariant(3, 16, 100000)}},
                   {"t.dbf", "out.dbf", "DBASE", "1"},
                   "out.dbf",
                   24,
                   ""});
  cases.push_back({"dBASE header length beyond the file",
                   {{"t.dbf", DbaseHeaderVariant(3, 60000, 100000)}},
                   {"t.dbf", "out.dbf", "DBASE", "1"},
                   "out.dbf",
                   24,
                   ""});
  cases.push_back({"dBASE version byte 0x30",
                   {{"t.dbf", DbaseHeaderVariant(0x30, -1, 100000)}},
                   {"t.dbf", "out.dbf", "DBASE", "1"},
                   "out.dbf",
                   24,
                   ""});
  cases.push_back({"dBASE version byte 0x8B",
                   {{"t.dbf", DbaseHeaderVariant(static_cast<char>(0x8B), -1, 100000)}},
                   {"t.dbf", "out.dbf", "DBASE", "1"},
                   "out.dbf",
                   24,
                   ""});
  // A key on a field of width 0 makes key records of the trailer alone (7 bytes, 9,362 to a
  // buffer): the sort read a byte before its buffer, and more records than its table held
  // ended with a signal. 160,000 records make three run files.
  const std::vector<DbaseField> zeroWidth = {{"EMPTY", 'C', 0}, {"NAME", 'C', 5}};
  const std::vector<std::string> names = DbaseNameRecords(160000);
  cases.push_back({"dBASE key on a field of width 0",
                   {{"t.dbf", DbaseTable(zeroWidth, names)}},
                   {"t.dbf", "out.dbf", "DBASE", "1"},
                   "out.dbf",
                   0,
                   DbaseTable(zeroWidth, names)});
  cases.push_back({"dBASE key of a field of width 0 and a name",
                   {{"t.dbf", DbaseTable(zeroWidth, names)}},
                   {"t.dbf", "out.dbf", "DBASE", "1+2"},
                   "out.dbf",
                   0,
                   SortedDbaseByFirstField(zeroWidth, names, true)});
  cases.push_back({"a settings file of binary bytes",
                   {{"JOB.QVS", std::string("\x00\xff\x13 binary\x01\x02\r\n\x7f", 14)}},
                   {"job"},
                   "",
                   25,
                   ""});
  std::string plain = CrLfLines(3000, 5);
  cases.push_back({"names with blanks and non-ASCII bytes",
                   {{"my data \xc3\xa9\xff.txt", plain}},
                   {"my data \xc3\xa9\xff.txt", "sorted \xc3\xbc file.txt", "", "1(7)"},
                   "sorted \xc3\xbc file.txt",
                   0,
                   StableSortLines(plain, "\r\n", 0, 7)});
  cases.push_back({"a destination with blanks that exists",
                   {{"in put.txt", plain}, {"out put.txt", "old\r\n"}},
                   {"in put.txt", "out put.txt", "", "1(7)"},
                   "out put.txt",
                   0,
                   StableSortLines(plain, "\r\n", 0, 7)});
  return cases;
}

TEST(ReliabilityBadInput, EachCaseEndsAsItsRowSays) {
  for (const BadInputCase& c : Cases()) {
    TempDir work, scratch;
    for (const auto& [name, bytes] : c.files) work.Write(name, bytes);
    Outcome out = RunIsolated(work.path(), scratch.path(), c.args, {});
    Expectation e;
    e.filesBefore = c.files;
    e.destination = c.destination;
    e.expectedOutput = c.expected;
    e.allowedFailureCodes = {c.exitCode};
    EXPECT_EQ(CheckPromise(out, work.path(), e), "") << c.name;
    EXPECT_EQ(out.exitCode, c.exitCode) << c.name << "\n" << out.output;
  }
}

}  // namespace
}  // namespace quilvex::test::reliability
