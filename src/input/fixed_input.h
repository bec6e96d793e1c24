// Fixed-length and dBASE input: whether pass 1 has a further record, and the refusal of inputs
// too large for the signed 32-bit record count.
#pragma once

#include <cstdint>

#include "input/fixed_records.h"

namespace quilvex {

// True while Job().sort.recordNumber <= the record count of the current input file, worked out
// from the size recorded when it was opened (no system call per record).
bool FixedRecordAvailable();

// Code 26 for a fixed-length or dBASE input of 2 GiB or more (called at the start of the sort).
void CheckFixedInputSizes();

}  // namespace quilvex
