// The format text: which form it is and the settings each form gives. Pure routines on the
// text; the "FIXED" measurement of the first input file is ParseRecordFormat's.
#include <cstdint>
#include <string>

#include "jobspec/record_format.h"
#include "platform/letter_case.h"
#include "shell/abort.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;

// A number of 65,536 or more does not fit the 16-bit record length.
constexpr uint32_t MaxFixedLength = 65535;

void SetTerminator(RecordFormat& format, const uint8_t* bytes, uint8_t length) {
  format.terminator.fill(0);
  for (uint8_t i = 0; i < length; ++i) format.terminator[i] = bytes[i];
  format.terminatorLength = length;
}

void SetCrLf(RecordFormat& format) {
  const uint8_t crlf[] = {CarriageReturn, LineFeed};
  SetTerminator(format, crlf, 2);
}

// The number form: digits only, read as a decimal number.
ErrorCode ApplyNumber(const std::string& text, RecordFormat& format) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return ErrInvalidFormat;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > INT32_MAX) return ErrInvalidFormat;  // too large for a signed 32-bit value
  }
  if (value > MaxFixedLength) return ErrRecordTooLong;
  format.fixedLength = static_cast<uint16_t>(value);
  return 0;
}

// The "#" form (hex pairs after the "#") and the letter form (pairs whose first character is
// C or L). A last unpaired character is ignored; without a complete pair the terminator stays.
ErrorCode ApplyTerminatorText(const std::string& text, RecordFormat& format) {
  uint8_t bytes[MaxTerminatorLength];
  size_t pairs = 0;
  if (text[0] == '#') {
    pairs = (text.size() - 1) / 2;
    if (pairs > MaxTerminatorLength) return ErrInvalidFormat;
    for (size_t k = 0; k < pairs; ++k) bytes[k] = HexPairValue(text[1 + 2 * k], text[2 + 2 * k]);
  } else {
    pairs = text.size() / 2;
    for (size_t k = 0; k < pairs; ++k) {
      const char letter = text[2 * k];
      if (letter != 'C' && letter != 'L') return ErrInvalidFormat;
      if (k < MaxTerminatorLength) bytes[k] = letter == 'C' ? CarriageReturn : LineFeed;
    }
    if (pairs > MaxTerminatorLength) return ErrInvalidFormat;
  }
  if (pairs > 0) SetTerminator(format, bytes, static_cast<uint8_t>(pairs));
  return 0;
}

// The "$" form: "$", delimiter and quote as hex pairs, ":" at position 6, a terminator text.
FormatTextResult ApplyDollar(const std::string& text, RecordFormat& format) {
  format.delimited = true;
  if (text.find(':') != 5 || text.size() < 7) return {ErrInvalidFormat, std::nullopt};
  const char lead = text[6];
  if (lead != '#' && lead != 'C' && lead != 'L') return {ErrInvalidFormat, std::nullopt};
  const FieldSeparators separators{HexPairValue(text[1], text[2]), HexPairValue(text[3], text[4])};
  const ErrorCode error = ApplyTerminatorText(text.substr(6), format);
  return {error, separators};
}

}  // namespace

std::string UpperCaseText(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = platform::FoldAsciiLetter(c);
  return upper;
}

uint8_t HexPairValue(char high, char low) {
  auto value = [](char c) {
    unsigned code = static_cast<unsigned char>(c);
    if (c >= 'A' && c <= 'Z') code -= 7;
    return code - 0x30u;  // wraps for codes below "0"; only the byte modulo 256 counts
  };
  return static_cast<uint8_t>((16u * value(high) + value(low)) & 0xFFu);
}

FormatForm ClassifyFormat(const std::string& upperText) {
  if (upperText.empty()) return FormatForm::Empty;
  if (upperText == "FIXED") return FormatForm::Fixed;
  if (upperText == "COMMA") return FormatForm::Comma;
  const char first = upperText[0];
  if (first >= '0' && first <= '9') return FormatForm::Number;
  if (upperText == "DBASE") return FormatForm::Dbase;
  if (first == '$') return FormatForm::Dollar;
  if (first == '#' || first == 'C' || first == 'L') return FormatForm::Terminator;
  return FormatForm::Invalid;
}

FormatTextResult ApplyFormatText(const std::string& text, RecordFormat& format) {
  const std::string upper = UpperCaseText(text);
  const FormatForm form = ClassifyFormat(upper);
  if (form == FormatForm::Empty) {
    format.fixedLength = 0;
    SetCrLf(format);
    format.delimited = false;
    return {};
  }
  format.fixedLength = 0;
  format.delimited = false;
  format.dbaseInput = false;
  switch (form) {
    case FormatForm::Fixed:
      return {};
    case FormatForm::Comma:
      SetCrLf(format);
      format.delimited = true;
      return {0, FieldSeparators{0x2C, 0x22}};
    case FormatForm::Number:
      return {ApplyNumber(upper, format), std::nullopt};
    case FormatForm::Dbase:
      format.dbaseInput = true;
      return {};
    case FormatForm::Dollar:
      return ApplyDollar(upper, format);
    case FormatForm::Terminator:
      return {ApplyTerminatorText(upper, format), std::nullopt};
    case FormatForm::Empty:
    case FormatForm::Invalid:
      break;
  }
  return {ErrInvalidFormat, std::nullopt};
}

uint32_t FindCrLfEnd(const uint8_t* bytes, uint32_t count) {
  for (uint32_t k = 1; k + 1 <= count; ++k) {
    if (bytes[k - 1] == CarriageReturn && bytes[k] == LineFeed) return k + 1;
  }
  return 0;
}

}  // namespace quilvex
