// Fuzzes the numeric normaliser (NormaliseNumericField). The input is split at its first "|"
// into two fields. Properties: exactly 12 bytes are written (the destination is a 12-byte heap
// block, so AddressSanitizer sees any more); the result is deterministic; and when both fields
// are plain decimal numbers (blanks, an optional "-", digits, at most one ".", at most ten
// significant digits), the stored keys (complemented when keepBits is false) order exactly as
// the values do, ascending and descending, with empty fields first (ascending).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "keys/numeric_key.h"

namespace {

// A plain decimal number: its value as sign, digit string without leading zeros and the
// position of the decimal point, so that two values can be compared exactly.
struct Decimal {
  bool empty = false;
  bool negative = false;
  std::string digits;  // significant digits, no leading or trailing zeros ("" for zero)
  long exponent = 0;   // value = 0.digits x 10^exponent
};

std::optional<Decimal> ParsePlain(const std::string& field) {
  size_t b = field.find_first_not_of(' ');
  if (b == std::string::npos) {
    Decimal empty;
    empty.empty = true;
    return empty;
  }
  size_t e = field.find_last_not_of(' ');
  std::string s = field.substr(b, e - b + 1);
  Decimal d;
  size_t i = 0;
  if (s[0] == '-') {
    d.negative = true;
    i = 1;
  }
  std::string intPart, fracPart;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? fracPart : intPart) += c;
    } else {
      return std::nullopt;
    }
  }
  if (intPart.empty() && fracPart.empty()) return std::nullopt;  // "-", "." or "-."
  std::string all = intPart + fracPart;
  long exponent = static_cast<long>(intPart.size());
  size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) return Decimal{false, d.negative, "", 0};
  all = all.substr(lead);
  exponent -= static_cast<long>(lead);
  all = all.substr(0, all.find_last_not_of('0') + 1);
  if (all.size() > 10 || exponent > 120 || exponent < -120) return std::nullopt;
  d.digits = all;
  d.exponent = exponent;
  return d;
}

// -1, 0, 1 as a < b, a == b, a > b in the order the keys must give (ascending): empty first,
// then by value; -0 sorts just below 0.
int CompareValues(const Decimal& a, const Decimal& b) {
  if (a.empty || b.empty) return a.empty == b.empty ? 0 : (a.empty ? -1 : 1);
  bool aZero = a.digits.empty(), bZero = b.digits.empty();
  if (aZero && bZero) return a.negative == b.negative ? 0 : (a.negative ? -1 : 1);
  int aSign = aZero ? 0 : (a.negative ? -1 : 1);
  int bSign = bZero ? 0 : (b.negative ? -1 : 1);
  if (aZero) aSign = a.negative ? -1 : 0;  // -0 lies below every positive value, above negatives
  if (bZero) bSign = b.negative ? -1 : 0;
  if (aSign != bSign) return aSign < bSign ? -1 : 1;
  if (aZero != bZero) {
    // Both on the negative side: -0 is the largest of them.
    return aZero ? 1 : -1;
  }
  int magnitude;
  if (a.exponent != b.exponent) {
    magnitude = a.exponent < b.exponent ? -1 : 1;
  } else {
    int c = a.digits.compare(b.digits);
    magnitude = c == 0 ? 0 : (c < 0 ? -1 : 1);
  }
  return aSign < 0 ? -magnitude : magnitude;
}

std::string StoredKey(const std::string& field, quilvex::KeyDirection direction) {
  std::unique_ptr<uint8_t[]> dest(new uint8_t[quilvex::NumericKeyLength]);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[field.size() + 1]);
  std::memcpy(bytes.get(), field.data(), field.size());
  bool keep = quilvex::NormaliseNumericField(bytes.get(), field.size(), direction, dest.get());
  std::string key(reinterpret_cast<char*>(dest.get()), quilvex::NumericKeyLength);
  if (!keep) {
    for (char& c : key) c = static_cast<char>(255 - static_cast<uint8_t>(c));
  }
  return key;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 600) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t bar = text.find('|');
  std::string a = text.substr(0, bar);
  std::string b = bar == std::string::npos ? std::string("0") : text.substr(bar + 1);

  for (quilvex::KeyDirection direction :
       {quilvex::KeyDirection::Ascending, quilvex::KeyDirection::Descending}) {
    const bool ascending = direction == quilvex::KeyDirection::Ascending;
    std::string ka = StoredKey(a, direction);
    FUZZ_CHECK(ka == StoredKey(a, direction));
    std::string kb = StoredKey(b, direction);
    std::optional<Decimal> da = ParsePlain(a), db = ParsePlain(b);
    if (!da || !db || a.size() > 255 || b.size() > 255) continue;  // only 255 bytes count
    int want = CompareValues(*da, *db);
    if (!ascending) want = -want;
    int got = Sign(std::memcmp(ka.data(), kb.data(), quilvex::NumericKeyLength));
    if (got != want) {
      std::fprintf(stderr, "fields [%s] [%s] %s: keys compare %d, values %d\n", a.c_str(),
                   b.c_str(), ascending ? "ascending" : "descending", got, want);
      std::abort();
    }
  }
  return 0;
}
