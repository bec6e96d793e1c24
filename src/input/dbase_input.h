// dBASE tables: the header checks, field numbers turned into key positions and widths, and the
// header copy into the output at the end of pass 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobspec/records.h"
#include "shell/abort.h"

namespace quilvex {

// Width of a field by type: C and N from the descriptor, D 8, L 1, M 10; 0 for another type.
[[nodiscard]] uint8_t DbaseFieldWidth(uint8_t typeLetter, uint8_t descriptorLength);

// Resolves every key segment's field number against the descriptor area (`area` holds the
// header bytes from offset 32 on, `areaLength` of them). Returns the error code: 0 (none), 24
// or 51; 51 also for a field that starts beyond byte 32,767 of the record, where key positions
// end.
[[nodiscard]] ErrorCode ResolveDbaseKey(const uint8_t* area, size_t areaLength, KeySpec& spec,
                                        RecordFormat& format);

// The dBASE preparation of the sort (errors 23, 24, 51, 52).
void PrepareDbaseInput();

// Copies the table header of input file 1 to the output (end of pass 1).
void CopyDbaseHeader();

}  // namespace quilvex
