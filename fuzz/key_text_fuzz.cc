// Fuzzes the key parser (ParseKeyText). The first byte picks the format (terminated,
// delimited, dBASE) and the next two a fixed record length; the rest is the key text.
// Properties: the result is 0, 51, 52 or 53; an accepted key has 1 to 8 segments with positions
// in 1..32,767 and lengths in range (0 only for dBASE, 12 for numeric fields), and with a fixed
// record length no segment ends after it; the case of the text does not matter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "jobspec/key_parameter.h"
#include "shell/job_state.h"

namespace {

bool SameSpec(const quilvex::KeyParseResult& a, const quilvex::KeyParseResult& b) {
  if (a.error != b.error) return false;
  if (a.error != 0) return true;
  if (a.spec.segmentCount != b.spec.segmentCount) return false;
  for (int i = 1; i <= a.spec.segmentCount; ++i) {
    const auto& x = a.spec.segments[i];
    const auto& y = b.spec.segments[i];
    if (x.position != y.position || x.length != y.length || x.keepBits != y.keepBits ||
        x.direction != y.direction || x.rightToLeft != y.rightToLeft ||
        x.caseInsensitive != y.caseInsensitive || a.spec.numericField[i] != b.spec.numericField[i])
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 400) return 0;
  const bool delimited = (data[0] & 3) == 1;
  const bool dbase = (data[0] & 3) == 2;
  const uint16_t fixedLength =
      (delimited || dbase || !(data[0] & 4)) ? 0 : static_cast<uint16_t>(data[1] | data[2] << 8);
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

  quilvex::RecordFormat format;
  format.delimited = delimited;
  format.dbaseInput = dbase;
  format.fixedLength = fixedLength;
  quilvex::KeyParseResult r = quilvex::ParseKeyText(text, format);
  FUZZ_CHECK(r.error == 0 || r.error == 51 || r.error == 52 || r.error == 53);
  if (r.error == 0) {
    const quilvex::KeySpec& spec = r.spec;
    FUZZ_CHECK(spec.segmentCount >= 1 && spec.segmentCount <= quilvex::MaxKeySegments);
    for (int i = 1; i <= spec.segmentCount; ++i) {
      const quilvex::KeySegment& s = spec.segments[i];
      FUZZ_CHECK(s.position >= 1 && s.position <= 32767);
      FUZZ_CHECK(s.length >= 0 && s.length <= 32767);
      FUZZ_CHECK(s.length > 0 || dbase);
      FUZZ_CHECK(!spec.numericField[i] || (delimited && s.length == 12));
      FUZZ_CHECK(s.keepBits == (s.direction == quilvex::KeyDirection::Ascending));
      // The default key (empty text) is not bounded by the record length.
      if (fixedLength > 0 && !text.empty()) FUZZ_CHECK(s.position + s.length - 1 <= fixedLength);
    }
    for (int i = spec.segmentCount + 1; i <= quilvex::MaxKeySegments; ++i) {
      FUZZ_CHECK(!spec.numericField[i]);
    }
  }
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  FUZZ_CHECK(SameSpec(r, quilvex::ParseKeyText(upper, format)));
  return 0;
}
