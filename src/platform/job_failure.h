// What a failure report in a pool task is instead: thrown to the top of the task,
// which then counts as failed; nothing is written and the run goes on (failure number 0: the
// job was stopped because the program is on its way out).
#pragma once

#include <source_location>

namespace quilvex::platform {

struct JobFailure {
  int failureNumber = 0;
  std::source_location where;  // the place the report would have named
};

}  // namespace quilvex::platform
