// Pass 2: the run-file merge schedule, the final merge and the clean-up.
#pragma once

namespace quilvex {

// Pass 2 from the state pass 1 left, then the clean-up and the closing lines.
void RunPass2();

}  // namespace quilvex
