// Fixed-length and dBASE input: whether pass 1 has a further record.
#pragma once

#include <cstdint>

#include "input/fixed_records.h"

namespace quilvex {

// True while Job().sort.recordNumber <= the record count of the current input file, worked out
// from the size recorded when it was opened (no system call per record).
[[nodiscard]] bool FixedRecordAvailable();

}  // namespace quilvex
