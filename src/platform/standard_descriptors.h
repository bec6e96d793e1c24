// The standard descriptors at start-up: a run started with standard input, output or error
// closed gets /dev/null in their place, so that no data file is ever opened on descriptor 0, 1
// or 2 (the console would otherwise write into it).
#pragma once

namespace quilvex::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called first of all.
void OpenClosedStandardDescriptors();

}  // namespace quilvex::platform
