// Fuzzes the format parser (ApplyFormatText) with arbitrary format texts.
// Properties: the result is 0, 40 or 41; an accepted format leaves a terminator of 1 to 8 bytes
// and does not mix dBASE with delimited or fixed records; the case of the text does not matter;
// a number form is accepted only when it fits the 16-bit record length, and then exactly.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "jobspec/record_format.h"
#include "shell/job_state.h"

namespace {

struct Parsed {
  int result;
  quilvex::RecordFormat format;
  uint8_t delimiter;
  uint8_t quote;
};

Parsed Parse(const std::string& text) {
  Parsed p{};
  p.format = quilvex::RecordFormat{};
  const quilvex::FormatTextResult result = quilvex::ApplyFormatText(text, p.format);
  const quilvex::FieldSeparators separators =
      result.separators.value_or(quilvex::FieldSeparators{});
  p.result = result.error;
  p.delimiter = separators.delimiter;
  p.quote = separators.quote;
  return p;
}

bool SameFormat(const Parsed& a, const Parsed& b) {
  return a.result == b.result && a.format.fixedLength == b.format.fixedLength &&
         a.format.terminatorLength == b.format.terminatorLength &&
         a.format.terminator == b.format.terminator && a.format.delimited == b.format.delimited &&
         a.format.dbaseInput == b.format.dbaseInput && a.delimiter == b.delimiter &&
         a.quote == b.quote;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  // "FIXED" measures the first input file, which a pure parse has not got.
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (upper == "FIXED") return 0;

  Parsed p = Parse(text);
  FUZZ_CHECK(p.result == 0 || p.result == 40 || p.result == 41);
  if (p.result == 0) {
    FUZZ_CHECK(p.format.terminatorLength >= 1 && p.format.terminatorLength <= 8);
    if (p.format.dbaseInput) FUZZ_CHECK(!p.format.delimited && p.format.fixedLength == 0);
    if (p.format.delimited) FUZZ_CHECK(p.format.fixedLength == 0);
  }

  // Only a to z are folded, and before any test.
  FUZZ_CHECK(SameFormat(p, Parse(upper)));

  // The number form: digits only.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    bool fits = digits.size() < 6 && (digits.empty() || std::stoul(digits) <= 65535);
    if (fits) {
      FUZZ_CHECK(p.result == 0);
      FUZZ_CHECK(p.format.fixedLength == (digits.empty() ? 0 : std::stoul(digits)));
    } else {
      FUZZ_CHECK(p.result != 0);
    }
  } else if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    FUZZ_CHECK(p.result == 40);  // a digit followed by anything else
  }
  return 0;
}
