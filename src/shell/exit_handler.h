// The program's exit handler, which every way out of a sort job runs first.
#pragma once

namespace quilvex {

// Run by the exit chain: puts the previous head back, removes a memo file copy that was not put
// in place, then restores the break guard.
void ExitHandler();

}  // namespace quilvex
