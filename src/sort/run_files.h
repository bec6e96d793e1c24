// Run files: "$SortKey." and the run number in decimal, in the current directory.
#pragma once

#include <cstdint>
#include <string>

namespace quilvex {

std::string RunFileName(uint32_t runNumber);

}  // namespace quilvex
