// The hold of the ending signals for the platform's own few calls that must not be split by one
// (a hidden name created and listed, or created and removed again), which nests.
#pragma once

#include <signal.h>

#include "platform/ending_signals.h"

namespace quilvex::platform {

// Holds the ending signals that may come from outside (as HoldEndingSignals does) while it
// lives, and puts the mask before back at its end.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace quilvex::platform
