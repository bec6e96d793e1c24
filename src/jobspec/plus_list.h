// Lists joined with "+": the source list's file names and the key's segments.
#pragma once

#include <string>
#include <vector>

namespace quilvex {

// Splits a list at "+" into its elements (a "+" at the very end adds none; an empty list, a
// leading "+" and two "+" in a row give empty elements).
[[nodiscard]] std::vector<std::string> SplitAtPlus(const std::string& list);

}  // namespace quilvex
