// Decimal numbers from the environment, checked.
//
// The control scripts set these; a typo must not silently read as 0 or as a
// number far outside what the setting allows. Callers decide what a bad
// value means (refuse, clamp, default) and trace it. Any thread; reads the
// environment on each call.
#pragma once

#include <string>

enum class EnvNumber {
  kUnset,       // the variable is not set
  kOk,          // *value holds the number
  kNotNumber,   // not a decimal number (empty, text, trailing characters)
  kOutOfRange,  // a number outside [min, max]; *value holds it clamped
};

// Parses text: optional blanks, an optional sign, decimal digits, optional
// blanks. Numbers too large for 64 bits count as out of range.
EnvNumber ParseDecimal(const char* text, long long min, long long max, long long* value);

// The same for the environment variable `name`.
EnvNumber ReadEnvDecimal(const char* name, long long min, long long max, long long* value);

// "not a decimal number" / "out of range min..max" for trace lines.
std::string EnvNumberProblem(EnvNumber result, long long min, long long max);
