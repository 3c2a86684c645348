#include "peergrpd/daemon/env_numbers.h"

#include <cstdlib>

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

EnvNumber ParseDecimal(const char* text, long long min, long long max, long long* value) {
  if (!text) return EnvNumber::kUnset;
  const char* p = text;
  while (blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return EnvNumber::kNotNumber;
  // Accumulate with saturation so that huge texts stay out of range.
  constexpr unsigned long long kLimit = 1ULL << 62;
  unsigned long long magnitude = 0;
  bool huge = false;
  while (*p >= '0' && *p <= '9') {
    if (magnitude < kLimit) {
      magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    } else {
      huge = true;
    }
    ++p;
  }
  while (blank(*p)) ++p;
  if (*p != '\0') return EnvNumber::kNotNumber;
  if (magnitude >= kLimit) huge = true;
  long long v = huge ? (negative ? min : max) : static_cast<long long>(magnitude);
  if (!huge && negative) v = -v;
  if (huge || v < min || v > max) {
    *value = v < min ? min : v > max ? max : v;
    if (huge) *value = negative ? min : max;
    return EnvNumber::kOutOfRange;
  }
  *value = v;
  return EnvNumber::kOk;
}

EnvNumber ReadEnvDecimal(const char* name, long long min, long long max, long long* value) {
  return ParseDecimal(std::getenv(name), min, max, value);
}

std::string EnvNumberProblem(EnvNumber result, long long min, long long max) {
  switch (result) {
    case EnvNumber::kNotNumber: return "not a decimal number";
    case EnvNumber::kOutOfRange:
      return "outside " + std::to_string(min) + " to " + std::to_string(max);
    case EnvNumber::kUnset: return "not set";
    default: return "valid";
  }
}
