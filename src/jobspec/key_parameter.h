// The key parameter: up to eight segments pos[(len)][/D][/R][/I] joined with "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "jobspec/records.h"
#include "shell/abort.h"

namespace quilvex {

// Number conversion for positions and lengths: leading blanks, an optional sign, decimal
// digits or "$" and hex digits, nothing after. Empty on failure. A value beyond the 32-bit
// range converts to the nearest 32-bit limit (it is out of every accepted range anyway).
[[nodiscard]] std::optional<int32_t> ConvertKeyNumber(const std::string& text);

struct KeyParseResult {
  ErrorCode error = 0;  // 0, 51, 52 or 53
  KeySpec spec;
};

// The key record length of a key: the sum of its segments' lengths and the 7-byte trailer
// (KeyTrailerLength), whatever trailer the job's inputs give its key records. 32-bit, so that
// an oversized key can be refused (error 52 above MaxKeyRecordLength).
[[nodiscard]] uint32_t KeyRecordLengthFor(const KeySpec& spec);

// Parses a key text for the record format parsed before it (delimited records are keyed by
// field number, dBASE tables by field number with the widths of their header, fixed-length
// records within their length).
[[nodiscard]] KeyParseResult ParseKeyText(const std::string& text, const RecordFormat& format);

// Fills the KeySpec from parameter 4 (errors 51, 52, 53).
void ParseKeySpec();

}  // namespace quilvex
