// Program entry of QuilvexC: puts the out-of-memory and unexpected-exception reports in place and
// hands the process arguments to the run order.
#include <string>
#include <vector>

#include "platform/failure_report.h"
#include "platform/memory.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  // First of all: from here on a shortage of memory anywhere ends the run with 203.
  quilvex::platform::InstallOutOfMemoryReport();
  quilvex::platform::InstallUnexpectedExceptionReport();
  std::vector<std::string> params(argv + 1, argv + argc);
  quilvex::RunProgram(params);
}
