// The program shell's records: the parameters a settings file gives, and the break guard.
#pragma once

#include <string>

namespace quilvex {

// The four parameters as a settings file gives them, and how GetParam takes its parameters.
struct SettingsValues {
  std::string sourceList;     // file names are kept whole (a cut name could name another file)
  std::string destination;    // kept whole, like every file name
  std::string format;         // at most 32 characters
  std::string key;            // at most 64 characters
  bool resolved = false;      // GetParam has decided the mode
  bool settingsMode = false;  // one parameter: the settings file gives the four
};

struct BreakGuardState {
  bool installed = false;
  void (*previousHandler)(int) = nullptr;  // the break handler the guard replaced
};

}  // namespace quilvex
