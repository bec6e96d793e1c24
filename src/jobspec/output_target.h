// The output target: the destination or "$Sorted.Out", and its replacement at the end.
#pragma once

#include <string>

namespace quilvex {

// Creates the output file from parameter 2 (error 30).
void OpenOutputTarget();

// Puts a temporary output in place of the destination after a successful sort.
void FinishOutputTarget();

}  // namespace quilvex
