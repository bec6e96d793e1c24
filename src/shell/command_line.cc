// The command line: the help and version tests and the four job parameters, from the command line
// or a settings file.
#include "shell/command_line.h"

#include <string>

#include "platform/exit_chain.h"
#include "shell/console_lines.h"
#include "shell/help_screen.h"
#include "shell/job_state.h"
#include "shell/settings_file.h"
#include "shell/text.h"

namespace quilvex {

namespace {

bool AsksForHelp(const std::string& param, bool pathParameter) {
  // "/" is also the directory separator: in a path parameter only a "/?" at the very start
  // is a help request; a "/" after another character separates directories ('logs/?.TXT').
  if (pathParameter) return param.starts_with("/?");
  return param.find("/?") != std::string::npos;
}

}  // namespace

bool IsHelpRequest(const std::vector<std::string>& params) {
  if (params.size() == 1) {
    const std::string& p = params[0];
    if (p == "H" || p == "h" || p == "?" || p == "/H" || p == "/h") return true;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // The source and destination of a run (two or more parameters) are paths.
    const bool pathParameter = params.size() >= 2 && i < 2;
    if (AsksForHelp(params[i], pathParameter)) return true;
  }
  return false;
}

// A settings file of such a name is reached with its extension: --help.qvs.
bool IsHelpTextRequest(const std::vector<std::string>& params) {
  return params.size() == 1 && (params[0] == "--help" || params[0] == "-h");
}

bool IsVersionRequest(const std::vector<std::string>& params) {
  return params.size() == 1 && params[0] == "--version";
}

void CheckHelpRequest() {
  if (IsHelpTextRequest(Job().params)) WriteHelpText();
  if (IsHelpRequest(Job().params)) ShowHelp();
  if (IsVersionRequest(Job().params)) {
    PrintLine(BannerText);
    platform::ExitProgram(0);
  }
}

std::string GetParam(int n) {
  JobState& job = Job();
  SettingsValues& settings = job.settings;
  if (!settings.resolved) {
    settings.resolved = true;
    settings.settingsMode = job.params.size() == 1;
    if (settings.settingsMode) ReadSettingsFile();
  }
  if (settings.settingsMode) {
    switch (n) {
      case 1:
        return settings.sourceList;
      case 2:
        return settings.destination;
      case 3:
        return settings.format;
      default:
        return settings.key;
    }
  }
  if (n < 1 || static_cast<size_t>(n) > job.params.size()) return std::string();
  const std::string& value = job.params[static_cast<size_t>(n - 1)];
  // File names (source list, destination) are kept whole; format and key keep the text cut.
  if (n <= 2) return value;
  return std::string(CutText(value));
}

}  // namespace quilvex
