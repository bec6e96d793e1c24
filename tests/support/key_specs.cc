// Key parameters for the key tests (key_specs.h).
#include "support/key_specs.h"

#include "jobspec/key_parameter.h"

namespace quilvex::test {

// Builds a key by overwriting the default key's segments, one for each element of the list. Slots
// count from 1, so element 0 fills slot 1 of both arrays.
KeySpec KeySpecOf(const std::vector<KeySeg>& segs) {
  KeySpec spec = DefaultKeySpec();
  spec.segmentCount = static_cast<uint8_t>(segs.size());
  for (size_t i = 0; i < segs.size(); ++i) {
    KeySegment& s = spec.segments[i + 1];
    // Cleared first, so that no default setting stays in a field not set below.
    s = KeySegment{};
    s.position = segs[i].position;
    s.length = segs[i].length;
    const bool descending = segs[i].switches.find('D') != std::string::npos;
    s.direction = descending ? KeyDirection::Descending : KeyDirection::Ascending;
    s.keepBits = !descending;
    s.rightToLeft = segs[i].switches.find('R') != std::string::npos;
    s.caseInsensitive = segs[i].switches.find('I') != std::string::npos;
    spec.numericField[i + 1] = segs[i].numeric;
  }
  return spec;
}

}  // namespace quilvex::test
