// Numeric field keys: sign byte, exponent byte (the count of digits before the point, or of
// zeros after a leading point) and ten digit characters, so that plain byte order follows the
// numeric order of ordinary decimal fields.
#include "keys/numeric_key.h"

#include <cstring>

namespace quilvex {

namespace {

constexpr size_t MaxNumericText = 255;
constexpr uint32_t DigitBytes = 10;
constexpr uint8_t SignEmpty = 0;
constexpr uint8_t SignPositive = 2;
constexpr uint8_t SignNegative = 254;
constexpr int ExponentBase = 126;
// Exponents that would leave the byte are clamped so that order stays monotone as far as one
// byte allows: very long integer parts share 255, very long runs of zeros after the point
// share 1 (0 belongs to zero).
constexpr int HighestExponent = 255;
constexpr int LowestFractionExponent = 1;

}  // namespace

bool NormaliseNumericField(const uint8_t* field, size_t length, KeyDirection direction,
                           uint8_t* dest) {
  const bool ascending = direction == KeyDirection::Ascending;
  size_t begin = 0;
  size_t end = length < MaxNumericText ? length : MaxNumericText;
  while (end > begin && field[end - 1] == ' ') --end;
  while (begin < end && field[begin] == ' ') ++begin;

  bool keepBits = ascending;
  uint8_t sign = SignPositive;
  if (begin == end) {
    sign = SignEmpty;
  } else if (field[begin] == '-') {
    sign = SignNegative;
    keepBits = !ascending;
    ++begin;
  }
  while (begin < end && field[begin] == '0') ++begin;

  // The remaining text S is field[begin, end), without the point at `point` (if any).
  size_t point = end;
  int exponent = 0;
  if (begin == end) {
    exponent = 0;
  } else if (field[begin] == '.') {
    ++begin;
    int zeros = 0;
    while (begin < end && field[begin] == '0') {
      ++begin;
      ++zeros;
    }
    if (begin == end) {
      exponent = 0;
    } else {
      exponent = ExponentBase - zeros;
      if (exponent < LowestFractionExponent) exponent = LowestFractionExponent;
    }
  } else {
    const void* found = std::memchr(field + begin, '.', end - begin);
    if (found != nullptr) point = static_cast<size_t>(static_cast<const uint8_t*>(found) - field);
    exponent = ExponentBase + static_cast<int>(point - begin);
    if (exponent > HighestExponent) exponent = HighestExponent;
  }

  dest[0] = sign;
  dest[1] = static_cast<uint8_t>(exponent);
  uint32_t n = 0;
  for (size_t i = begin; i < end && n < DigitBytes; ++i) {
    if (i != point) dest[2 + n++] = field[i];
  }
  while (n < DigitBytes) dest[2 + n++] = '0';
  return keepBits;
}

}  // namespace quilvex
