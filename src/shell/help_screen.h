// The help screen.
#pragma once

namespace quilvex {

// Clears the screen, writes the 24 help rows, waits for one key and ends with exit code 0.
[[noreturn]] void ShowHelp();

}  // namespace quilvex
