// The record format parameter: CRLF, FIXED, COMMA, a length, DBASE, the "$", "#" and letter
// forms.
#pragma once

#include <cstdint>
#include <string>

#include "shell/job_state.h"

namespace quilvex {

// The byte two hex characters give (no check on the characters; see the format rules).
uint8_t HexPairValue(char high, char low);

enum class FormatForm { Empty, Fixed, Comma, Number, Dbase, Dollar, Terminator, Invalid };

// Which form an (already upper-cased) format text is.
FormatForm ClassifyFormat(const std::string& upperText);

// Applies every form but FIXED to the format; returns 0 or the error code (40 or 41).
// For FIXED it only resets the settings; the scan is ParseRecordFormat's.
int ApplyFormatText(const std::string& text, RecordFormat& format, FieldTable& fields);

// Fills the RecordFormat from parameter 3 (errors 40, 41).
void ParseRecordFormat();

}  // namespace quilvex
