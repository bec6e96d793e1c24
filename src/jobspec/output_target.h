// The output target: the destination or "$Sorted.Out", and its replacement at the end.
#pragma once

#include <string>

namespace quilvex {

// Decides, right after the banner (whose lines the console holds until then), whether the
// destination is the program's own standard output; the console's lines then go to standard
// error. In settings mode this first request for a parameter reads the settings file.
void ChooseConsoleStream();

// Creates the output file from parameter 2 (error 30).
void OpenOutputTarget();

// Puts a temporary output in place of the destination after a successful sort.
void FinishOutputTarget();

}  // namespace quilvex
