// Fuzzes the dBASE key resolution (ResolveDbaseKey): the input is a key text up to the first
// line feed, then the header bytes from offset 32 on (the field descriptors). The area is an
// exact-size heap block, so AddressSanitizer catches any read beyond the header.
// Properties: the result is 0, 24 or 51; when accepted, every segment names a descriptor that
// lies inside the area before the 0x0D terminator block, gets that field's width (C and N from
// the descriptor, D 8, L 1, M 10) at position 2 + the widths of the fields before it, keeps its
// direction and right-to-left switch, and a logical field is case-folded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "input/dbase_input.h"
#include "jobspec/key_parameter.h"
#include "shell/job_state.h"

namespace {

quilvex::RecordFormat DbaseFormat() {
  quilvex::RecordFormat format;
  format.dbaseInput = true;
  return format;
}

int Width(uint8_t type, uint8_t length) {
  switch (type) {
    case 'C':
    case 'N':
      return length;
    case 'D':
      return 8;
    case 'L':
      return 1;
    case 'M':
      return 10;
    default:
      return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  if (!newline) return 0;
  std::string keyText(reinterpret_cast<const char*>(data), size_t(newline - data));
  quilvex::KeyParseResult parsed = quilvex::ParseKeyText(keyText, DbaseFormat());
  if (parsed.error != 0) return 0;

  size_t areaLength = size - size_t(newline - data) - 1;
  std::unique_ptr<uint8_t[]> area(new uint8_t[areaLength ? areaLength : 1]);
  std::memcpy(area.get(), newline + 1, areaLength);

  quilvex::KeySpec spec = parsed.spec;
  quilvex::RecordFormat format;
  format.dbaseInput = true;
  int result = quilvex::ResolveDbaseKey(area.get(), areaLength, spec, format);
  FUZZ_CHECK(result == 0 || result == 24 || result == 51);
  if (result != 0) return 0;

  FUZZ_CHECK(spec.segmentCount == parsed.spec.segmentCount);
  for (int i = 1; i <= spec.segmentCount; ++i) {
    const quilvex::KeySegment& before = parsed.spec.segments[i];
    const quilvex::KeySegment& after = spec.segments[i];
    const int field = before.position;
    FUZZ_CHECK(field >= 1 && field <= 255);
    FUZZ_CHECK(size_t(field) * 32 <= areaLength);
    int position = 2;
    for (int f = 1; f <= field; ++f) {
      const uint8_t* d = area.get() + 32 * (f - 1);
      FUZZ_CHECK(d[0] != 0x0D);
      int width = Width(d[11], d[16]);
      FUZZ_CHECK(width >= 0);
      if (f < field)
        position += width;
      else {
        FUZZ_CHECK(after.length == width);
        FUZZ_CHECK(after.caseInsensitive == (before.caseInsensitive || d[11] == 'L'));
      }
    }
    FUZZ_CHECK(after.position == position);
    FUZZ_CHECK(after.direction == before.direction && after.rightToLeft == before.rightToLeft);
  }
  return 0;
}
