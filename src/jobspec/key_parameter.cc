// ParseKeySpec: turns the key parameter into the job's KeySpec for the format parsed before it.
#include "jobspec/key_parameter.h"

#include "shell/abort.h"
#include "shell/command_line.h"
#include "shell/job_state.h"

namespace quilvex {

void ParseKeySpec() {
  JobState& job = Job();
  const KeyParseResult parsed = ParseKeyText(GetParam(4), job.format);
  if (parsed.error != 0) AbortRun(parsed.error);
  job.keySpec = parsed.spec;
}

}  // namespace quilvex
