// Guards the checked reading of numbers from the environment: text, trailing
// characters and values beyond the allowed range are told apart from numbers
// instead of silently reading as 0 or as a huge value.
#include <gtest/gtest.h>

#include <climits>

#include "peergrpd/daemon/env_numbers.h"

namespace {

TEST(EnvNumbers, ParseTable) {
  struct Case {
    const char* text;
    long long min, max;
    EnvNumber result;
    long long value;
  } cases[] = {
      {"12", 0, 100, EnvNumber::kOk, 12},
      {" 7 ", 0, 100, EnvNumber::kOk, 7},
      {"+5", 0, 100, EnvNumber::kOk, 5},
      {"-3", -10, 10, EnvNumber::kOk, -3},
      {"0", 1, 120, EnvNumber::kOutOfRange, 1},
      {"121", 1, 120, EnvNumber::kOutOfRange, 120},
      {"4096", 0, 4095, EnvNumber::kOutOfRange, 4095},
      {"-1", 0, 4095, EnvNumber::kOutOfRange, 0},
      {"99999999999999999999999", 0, 65535, EnvNumber::kOutOfRange, 65535},
      {"-99999999999999999999999", -5, 5, EnvNumber::kOutOfRange, -5},
      {"abc", 0, 100, EnvNumber::kNotNumber, 0},
      {"12abc", 0, 100, EnvNumber::kNotNumber, 0},
      {"", 0, 100, EnvNumber::kNotNumber, 0},
      {"0x10", 0, 100, EnvNumber::kNotNumber, 0},
      {"1 2", 0, 100, EnvNumber::kNotNumber, 0},
      {nullptr, 0, 100, EnvNumber::kUnset, 0},
  };
  for (const Case& c : cases) {
    long long v = 0;
    EXPECT_EQ(ParseDecimal(c.text, c.min, c.max, &v), c.result) << "[" << (c.text ? c.text : "unset") << "]";
    if (c.result == EnvNumber::kOk || c.result == EnvNumber::kOutOfRange) {
      EXPECT_EQ(v, c.value) << "[" << c.text << "]";
    }
  }
  EXPECT_EQ(EnvNumberProblem(EnvNumber::kOutOfRange, 0, 4095), "outside 0 to 4095");
  EXPECT_EQ(EnvNumberProblem(EnvNumber::kNotNumber, 0, 1), "not a decimal number");
}

}  // namespace
