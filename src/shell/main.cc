// Program entry of QuilvexC: hands the process arguments to the run order.
#include <string>
#include <vector>

#include "shell/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> params(argv + 1, argv + argc);
  quilvex::RunProgram(params);
}
