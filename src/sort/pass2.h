// Pass 2: the run-file merge schedule, the final merge and the clean-up.
#pragma once

namespace quilvex {

void RunPass2();

}  // namespace quilvex
