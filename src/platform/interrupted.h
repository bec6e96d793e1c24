// The one retry of a system call that a signal interrupted (EINTR): the platform's POSIX files
// call through here instead of looping by hand.
#pragma once

#include <errno.h>

namespace quilvex::platform {

struct NothingBetween {
  void operator()() const {}
};

// Calls `call` until it does not fail with EINTR and returns that result (a negative result
// leaves errno as the call set it). `between` runs before each new try: the opens that may
// wait (a FIFO's other end) let a noted break end the run there.
template <typename Call, typename Between = NothingBetween>
auto RetryInterrupted(Call call, Between between = {}) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    between();
  }
}

}  // namespace quilvex::platform
