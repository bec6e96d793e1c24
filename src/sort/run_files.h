// Run files: "$SortKey." and the run number in decimal, in the current directory; created
// for writing by the merge that fills them and opened for reading by pass 2.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace quilvex {

// The highest run number; a merge that would create a run file beyond it ends the run with
// error 11 instead of reusing a number.
inline constexpr uint32_t MaxRunNumber = 65535;

std::string RunFileName(uint32_t runNumber);

// Creates (or empties) run file `runNumber` on `file` (O_NOFOLLOW, mode 0600); a refusal ends
// the run with the failure report.
void CreateRunFile(platform::File& file, uint32_t runNumber);

// Opens run file `runNumber` for reading (and releasing) on `file`; a refusal ends the run with the failure
// report.
void OpenRunFile(platform::File& file, uint32_t runNumber);

}  // namespace quilvex
