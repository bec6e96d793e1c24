// The record format parameter: CRLF, FIXED, COMMA, a length, DBASE, the "$", "#" and letter
// forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "jobspec/records.h"
#include "shell/abort.h"

namespace quilvex {

// The text with the letters a to z upper-cased; every other character stays.
[[nodiscard]] std::string UpperCaseText(const std::string& text);

// The byte two hex characters give (no check on the characters; see the format rules).
[[nodiscard]] uint8_t HexPairValue(char high, char low);

enum class FormatForm { Empty, Fixed, Comma, Number, Dbase, Dollar, Terminator, Invalid };

// Which form an (already upper-cased) format text is.
[[nodiscard]] FormatForm ClassifyFormat(const std::string& upperText);

// What a format text gives besides the record format: 0 or the error code (40 or 41), and the
// delimiter and quote when the form names them (COMMA and the "$" form).
struct FormatTextResult {
  ErrorCode error = 0;
  std::optional<FieldSeparators> separators;
};

// Applies every form but FIXED to the format, which keeps the settings the form does not name.
// For FIXED it only resets the settings; the scan is ParseRecordFormat's.
[[nodiscard]] FormatTextResult ApplyFormatText(const std::string& text, RecordFormat& format);

// The longest first record "FIXED" accepts, CR LF included.
inline constexpr uint32_t MaxMeasuredRecordLength = 65534;

// The 1-based position of the LF of the first CR LF pair among the first `count` bytes, or 0
// when the bytes hold no such pair.
[[nodiscard]] uint32_t FindCrLfEnd(const uint8_t* bytes, uint32_t count);

// Fills the RecordFormat from parameter 3 (errors 40, 41).
void ParseRecordFormat();

}  // namespace quilvex
