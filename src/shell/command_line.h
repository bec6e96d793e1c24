// The command line: the help and version tests and the four job parameters.
#pragma once

#include <string>
#include <vector>

namespace quilvex {

// True when the parameter list asks for the help screen: "/?" at the start of any parameter,
// anywhere in the format and key and in a lone parameter; H, h, ?, /H and /h as the lone
// parameter.
[[nodiscard]] bool IsHelpRequest(const std::vector<std::string>& params);

// True when the lone parameter is --help or -h, which ask for the help text.
[[nodiscard]] bool IsHelpTextRequest(const std::vector<std::string>& params);

// True when the lone parameter is --version.
[[nodiscard]] bool IsVersionRequest(const std::vector<std::string>& params);

// Writes the help text for --help and -h, shows the help screen for the other help requests,
// or writes the banner line for --version; each ends the program. Returns only when the
// command line asks for none of them.
void CheckHelpRequest();

// Parameter n: 1 source list, 2 destination, 3 format, 4 key. The first call decides the mode
// and, in settings mode, reads the settings file. An absent parameter yields an empty text.
[[nodiscard]] std::string GetParam(int n);

}  // namespace quilvex
