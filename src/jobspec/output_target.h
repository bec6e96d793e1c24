// The output target: the destination or "$Sorted.Out", and its replacement at the end.
#pragma once

#include <string>

namespace quilvex {

// True when a name, looked up as files are opened, is the temporary output "$Sorted.Out" of
// the current directory (written plainly or behind "./").
bool NamesTemporaryOutput(const std::string& name);

// Creates the output file from parameter 2 (error 30).
void OpenOutputTarget();

// Puts a temporary output in place of the destination after a successful sort.
void FinishOutputTarget();

}  // namespace quilvex
