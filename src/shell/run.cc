// The program's run order: start-up, the help and missing-parameter tests, the banner and the
// phases of a sort job, each working on the job state.
#include "shell/run.h"

#include "jobspec/input_files.h"
#include "jobspec/key_parameter.h"
#include "jobspec/memo_file.h"
#include "jobspec/output_target.h"
#include "jobspec/record_format.h"
#include "platform/console.h"
#include "platform/directory_lock.h"
#include "platform/exit_chain.h"
#include "platform/standard_descriptors.h"
#include "shell/abort.h"
#include "shell/command_line.h"
#include "shell/console_lines.h"
#include "shell/exit_handler.h"
#include "shell/job_state.h"
#include "sort/sort_driver.h"

namespace quilvex {

void RunProgram(const std::vector<std::string>& params) {
  // Before anything is opened: no data file may land on a closed descriptor 0, 1 or 2.
  platform::OpenClosedStandardDescriptors();
  platform::ConsoleStart();
  InitJobState();
  JobState& job = Job();
  job.params = params;

  // Every way out from here on runs ExitHandler first.
  job.previousExitHandler = platform::ExitChainHead();
  platform::SetExitChainHead(ExitHandler);

  CheckHelpRequest();
  if (job.params.empty()) {
    PrintLine("Required parameter missing.");
    PrintLine("Type:  QuilvexC /?");
    platform::ExitProgram(1);
  }

  // The banner is held until the destination is known: when it is standard output, every
  // console line of the run goes to standard error instead.
  platform::ConsoleHoldOutput();
  PrintLine(BannerText);
  PrintLine("");
  ChooseConsoleStream();

  // Standard input as a source is read to its end first: the run writing it may be one of
  // this directory, waiting for the lock below until it has written everything.
  ReadStandardInputSource();
  // One run per directory at a time, from before the inputs are opened to the end: another
  // run here waits, then sees the files this one leaves.
  platform::LockCurrentDirectory();
  ReadInputFileList();
  OpenOutputTarget();
  ParseRecordFormat();
  ParseKeySpec();
  PrepareMemoFile(GetParam(2));
  SortDriver();
  CopyMemoFile();
  FinishOutputTarget();
  FinishMemoFile();
  platform::ExitProgram(0);
}

}  // namespace quilvex
