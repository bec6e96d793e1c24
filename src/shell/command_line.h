// The command line: the help and version tests and the four job parameters.
#pragma once

#include <string>
#include <vector>

namespace quilvex {

// True when the parameter list asks for help: "/?" at the start of any parameter, anywhere in
// the format and key and in a lone parameter; H, h, ?, /H, /h, -h and --help as the lone
// parameter.
[[nodiscard]] bool IsHelpRequest(const std::vector<std::string>& params);

// True when the lone parameter is --version.
[[nodiscard]] bool IsVersionRequest(const std::vector<std::string>& params);

// Shows the help screen, or writes the banner line for --version, when the command line asks
// for it; either ends the program.
void CheckHelpRequest();

// Parameter n: 1 source list, 2 destination, 3 format, 4 key. The first call decides the mode
// and, in settings mode, reads the settings file. An absent parameter yields an empty text.
[[nodiscard]] std::string GetParam(int n);

}  // namespace quilvex
