// Key parameters for the key tests, written as segments with their switches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobspec/records.h"

namespace quilvex::test {

// A key segment: its place, its length and its switches (any of D, R, I); numeric: a numeric
// field's segment (delimited records).
struct KeySeg {
  int16_t position;
  int16_t length;
  std::string switches = "";
  bool numeric = false;
};

// The key of these segments, on the default key's other settings.
[[nodiscard]] KeySpec KeySpecOf(const std::vector<KeySeg>& segs);

}  // namespace quilvex::test
