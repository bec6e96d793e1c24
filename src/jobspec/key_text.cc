// The key text: its segments, switches, lengths and positions, and the number conversion they
// use. Pure routines; ParseKeySpec applies the result to the job state.
#include <cstdint>
#include <optional>
#include <string>

#include "jobspec/key_parameter.h"
#include "jobspec/plus_list.h"
#include "jobspec/record_format.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

constexpr int32_t MaxKeyNumber = 32767;
constexpr int16_t NumericFieldLength = 12;

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct SegmentParse {
  ErrorCode error = 0;
  KeySegment segment;
  bool numeric = false;  // a zero length on a delimited record: the field's numeric key
};

// Parses one segment text for the format.
SegmentParse ParseSegment(std::string text, const RecordFormat& format) {
  SegmentParse parse;
  KeySegment& segment = parse.segment;
  // Switches: the letter after each "/"; anything else after a "/" has no effect.
  for (size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i + 1)) {
    const char letter = i + 1 < text.size() ? text[i + 1] : '\0';
    if (letter == 'D') {
      segment.direction = KeyDirection::Descending;
      segment.keepBits = false;
    } else if (letter == 'R') {
      segment.rightToLeft = true;
    } else if (letter == 'I') {
      segment.caseInsensitive = true;
    }
  }
  text = text.substr(0, text.find('/'));

  segment.length = 1;
  const size_t open = text.find('(');
  if (open != std::string::npos) {
    const size_t close = text.find(')');
    std::string lengthText;
    if (close == std::string::npos) {
      lengthText = text.substr(open + 1);
    } else if (close > open) {
      lengthText = text.substr(open + 1, close - open - 1);
    }
    const std::optional<int32_t> length = ConvertKeyNumber(lengthText);
    if (!length || *length < 0 || *length > MaxKeyNumber) {
      parse.error = ErrInvalidKeyLength;
      return parse;
    }
    segment.length = static_cast<int16_t>(*length);
    if (segment.length == 0) {
      if (format.delimited) {
        segment.length = NumericFieldLength;
        parse.numeric = true;
      } else if (!format.dbaseInput) {
        parse.error = ErrInvalidKeyLength;  // the dBASE header gives the width later
        return parse;
      }
    }
    text.erase(open);
  }

  const std::optional<int32_t> position = ConvertKeyNumber(text);
  if (!position || *position < 1 || *position > MaxKeyNumber) {
    parse.error = ErrInvalidKeyPosition;
    return parse;
  }
  segment.position = static_cast<int16_t>(*position);

  if (format.fixedLength > 0 &&
      int32_t{segment.position} + int32_t{segment.length} - 1 > int32_t{format.fixedLength}) {
    parse.error = ErrKeyBeyondRecord;
  }
  return parse;
}

}  // namespace

std::optional<int32_t> ConvertKeyNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + digit;
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;  // saturate
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

uint32_t KeyRecordLengthFor(const KeySpec& spec) {
  int64_t total = KeyTrailerLength;
  for (uint32_t n = 1; n <= spec.segmentCount && n <= MaxKeySegments; ++n) {
    total += spec.segments[n].length;
  }
  return total < 0 ? 0 : static_cast<uint32_t>(total);
}

KeyParseResult ParseKeyText(const std::string& text, const RecordFormat& format) {
  KeyParseResult result;
  result.spec = DefaultKeySpec();
  if (text.empty()) return result;

  KeySpec& spec = result.spec;
  spec.segmentCount = 0;
  for (const std::string& segmentText : SplitAtPlus(UpperCaseText(text))) {
    // The key spec holds eight segments; a ninth is refused rather than dropped.
    if (spec.segmentCount == MaxKeySegments) {
      result.error = ErrInvalidKeyPosition;
      return result;
    }
    const uint8_t n = ++spec.segmentCount;
    const SegmentParse parse = ParseSegment(segmentText, format);
    spec.segments[n] = parse.segment;
    spec.numericField[n] = parse.numeric;
    result.error = parse.error;
    if (result.error != 0) return result;
  }

  // The sort's work areas hold key records of at most 1,032 bytes.
  if (KeyRecordLengthFor(spec) > MaxKeyRecordLength) result.error = ErrInvalidKeyLength;
  return result;
}

}  // namespace quilvex
