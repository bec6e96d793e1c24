// dBASE key resolution: field numbers of the key turned into positions and widths from the
// field descriptors, case folding of logical fields, and the refusals of unknown field types
// and of fields the descriptors do not hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/dbase_input.h"
#include "jobspec/key_parameter.h"
#include "shell/job_state.h"

namespace quilvex {
namespace {

using enum KeyDirection;

RecordFormat DbaseFormat() {
  RecordFormat format;
  format.dbaseInput = true;
  return format;
}

struct Field {
  char type;
  uint8_t width;  // descriptor byte 16
};

// The header bytes from offset 32 on: one 32-byte descriptor per field, then the 0x0D
// terminator byte (as tables are written), then `trailing` bytes.
std::vector<uint8_t> Area(const std::vector<Field>& fields, bool terminator = true,
                          const std::string& trailing = "") {
  std::vector<uint8_t> area;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::vector<uint8_t> d(32, 0);
    const std::string name = "FIELD" + std::to_string(i + 1);
    std::copy(name.begin(), name.end(), d.begin());
    d[11] = static_cast<uint8_t>(fields[i].type);
    d[16] = fields[i].width;
    d[17] = 2;  // decimal count, not read
    area.insert(area.end(), d.begin(), d.end());
  }
  if (terminator) area.push_back(0x0D);
  area.insert(area.end(), trailing.begin(), trailing.end());
  return area;
}

struct Resolved {
  int16_t position;
  int16_t length;
  bool caseInsensitive;
  KeyDirection direction;
};

struct ResolveCase {
  const char* name;
  std::vector<Field> fields;
  std::string key;
  int error;
  std::vector<Resolved> segments;  // when error == 0
};

const std::vector<Field> WorkedExample = {{'C', 20}, {'D', 0}, {'L', 0}, {'N', 10}};

TEST(ResolveDbaseKey, TableOfKeysAndDescriptors) {
  const ResolveCase cases[] = {
      {"worked example",
       WorkedExample,
       "3+4/D+1",
       0,
       {{30, 1, true, Ascending}, {31, 10, false, Descending}, {2, 20, false, Ascending}}},
      {"field 1 starts after the deletion flag",
       WorkedExample,
       "1",
       0,
       {{2, 20, false, Ascending}}},
      {"given length replaced, even 0",
       WorkedExample,
       "4(0)+2(3)",
       0,
       {{31, 10, false, Ascending}, {22, 8, false, Ascending}}},
      {"D, L and M ignore the descriptor width",
       {{'D', 99}, {'L', 99}, {'M', 99}, {'C', 5}},
       "4",
       0,
       {{2 + 8 + 1 + 10, 5, false, Ascending}}},
      {"/I kept on other fields", WorkedExample, "1/I", 0, {{2, 20, true, Ascending}}},
      {"C of width 255", {{'C', 255}, {'N', 255}}, "2", 0, {{257, 255, false, Ascending}}},
      {"type F on the key field", {{'C', 4}, {'F', 8}}, "2", 24, {}},
      {"type F before the key field", {{'F', 8}, {'C', 4}}, "2", 24, {}},
      {"type F after every key field", {{'C', 4}, {'F', 8}}, "1", 0, {{2, 4, false, Ascending}}},
      {"lower-case type letter", {{'c', 4}}, "1", 24, {}},
      {"field beyond the descriptors", WorkedExample, "5", 51, {}},
      {"first segment fine, second beyond", WorkedExample, "1+5", 51, {}},
      {"field number above 255", WorkedExample, "256", 51, {}},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyParseResult parsed = ParseKeyText(c.key, DbaseFormat());
    ASSERT_EQ(parsed.error, 0);
    std::vector<uint8_t> area = Area(c.fields);
    RecordFormat format;
    format.dbaseInput = true;
    ASSERT_EQ(ResolveDbaseKey(area.data(), area.size(), parsed.spec, format), c.error);
    if (c.error != 0) continue;
    ASSERT_EQ(parsed.spec.segmentCount, c.segments.size());
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const KeySegment& s = parsed.spec.segments[i + 1];
      const Resolved& want = c.segments[i];
      EXPECT_EQ(s.position, want.position) << "segment " << i + 1;
      EXPECT_EQ(s.length, want.length) << "segment " << i + 1;
      EXPECT_EQ(s.caseInsensitive, want.caseInsensitive) << "segment " << i + 1;
      EXPECT_EQ(s.direction, want.direction) << "segment " << i + 1;
    }
  }
}

TEST(ResolveDbaseKey, StoresFieldNumberAndTypePerSegment) {
  KeyParseResult parsed = ParseKeyText("3+4/D+1", DbaseFormat());
  std::vector<uint8_t> area = Area(WorkedExample);
  RecordFormat format;
  ASSERT_EQ(ResolveDbaseKey(area.data(), area.size(), parsed.spec, format), 0);
  EXPECT_EQ(format.dbaseFieldNumber[1], 3);
  EXPECT_EQ(format.dbaseFieldNumber[2], 4);
  EXPECT_EQ(format.dbaseFieldNumber[3], 1);
  EXPECT_EQ(format.dbaseFieldType[1], 'L');
  EXPECT_EQ(format.dbaseFieldType[2], 'N');
  EXPECT_EQ(format.dbaseFieldType[3], 'C');
}

TEST(ResolveDbaseKey, DescriptorsEndAtTheTerminatorBlockOrTheHeaderEnd) {
  const std::vector<Field> two = {{'C', 3}, {'N', 4}};
  // Bytes after the 0x0D that look like a third descriptor are not a field.
  std::vector<uint8_t> afterTerminator = Area(two, true, std::string(31, 'C'));
  ASSERT_EQ(afterTerminator.size(), 3u * 32u);
  KeySpec spec = ParseKeyText("3", DbaseFormat()).spec;
  RecordFormat format;
  EXPECT_EQ(ResolveDbaseKey(afterTerminator.data(), afterTerminator.size(), spec, format), 51);

  // Without a terminator the header end bounds the descriptors; a partial block is no field.
  std::vector<uint8_t> noTerminator = Area(two, false);
  spec = ParseKeyText("2", DbaseFormat()).spec;
  EXPECT_EQ(ResolveDbaseKey(noTerminator.data(), noTerminator.size(), spec, format), 0);
  EXPECT_EQ(spec.segments[1].position, 5);
  spec = ParseKeyText("2", DbaseFormat()).spec;
  EXPECT_EQ(ResolveDbaseKey(noTerminator.data(), 63, spec, format), 51);

  // An empty descriptor area holds no field.
  spec = ParseKeyText("1", DbaseFormat()).spec;
  EXPECT_EQ(ResolveDbaseKey(noTerminator.data(), 0, spec, format), 51);
}

TEST(ResolveDbaseKey, FieldStartingBeyondThePositionRangeIsRefusedNotWrapped) {
  // 130 fields of 255 bytes: field 130 starts at 2 + 129 * 255 = 32,897, past the signed
  // 16-bit position; a wrapped position would key the bytes of the record before.
  std::vector<Field> wide(130, Field{'C', 255});
  std::vector<uint8_t> area = Area(wide);
  KeySpec spec = ParseKeyText("129", DbaseFormat()).spec;
  RecordFormat format;
  ASSERT_EQ(ResolveDbaseKey(area.data(), area.size(), spec, format), 0);
  EXPECT_EQ(spec.segments[1].position, 2 + 128 * 255);
  spec = ParseKeyText("130", DbaseFormat()).spec;
  EXPECT_EQ(ResolveDbaseKey(area.data(), area.size(), spec, format), 51);
}

TEST(DbaseFieldWidth, ByType) {
  EXPECT_EQ(DbaseFieldWidth('C', 17), 17);
  EXPECT_EQ(DbaseFieldWidth('N', 0), 0);
  EXPECT_EQ(DbaseFieldWidth('D', 3), 8);
  EXPECT_EQ(DbaseFieldWidth('L', 3), 1);
  EXPECT_EQ(DbaseFieldWidth('M', 3), 10);
  EXPECT_EQ(DbaseFieldWidth('F', 3), 0);
}

}  // namespace
}  // namespace quilvex
