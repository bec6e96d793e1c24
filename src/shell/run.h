// The program's run order: start-up, the help and missing-parameter tests, the banner and the
// phases of a sort job.
#pragma once

#include <string>
#include <vector>

namespace quilvex {

[[noreturn]] void RunProgram(const std::vector<std::string>& params);

}  // namespace quilvex
