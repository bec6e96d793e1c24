// The settings file: a job kept as "REM INPUT", "REM OUTPUT" and "QUILVEX %1 %2 " lines.
#pragma once

#include <optional>
#include <string>

#include "shell/records.h"

namespace quilvex {

// The settings file name for the one parameter: upper-cased, default extension ".QVS".
[[nodiscard]] std::string SettingsFileName(const std::string& parameter);

// Reads the settings text (the whole file's bytes) into values; returns false when a line is of
// no known kind. Only the four texts are changed.
[[nodiscard]] bool ParseSettingsText(const std::string& text, SettingsValues& values);

// Reads the settings file named by the one parameter and writes the four echo lines; error 25
// when it cannot be opened or holds a line of no known kind.
void ReadSettingsFile();

}  // namespace quilvex
