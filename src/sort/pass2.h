// Pass 2: the merges of the run files in the order of their schedule, the final merge and the
// clean-up.
#pragma once

namespace quilvex {

// Pass 2 from the state pass 1 left, then the clean-up and the closing lines.
void RunPass2();

}  // namespace quilvex
