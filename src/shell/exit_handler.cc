// The program's exit handler: the memo file copy discarded and the keyboard break handling put
// back on every way out of a sort job.
#include "shell/exit_handler.h"

#include "jobspec/memo_file.h"
#include "platform/exit_chain.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

void ExitHandler() {
  platform::SetExitChainHead(Job().previousExitHandler);
  DiscardMemoFileCopy();
  RestoreBreakGuard();
}

}  // namespace quilvex
