// Selection strings of the audit record commands: time values become
// microsecond numbers (absolute and relative, across months and leap years),
// quoted parts are left alone, and malformed time values are refused with
// their message and status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "mccli/recshow/rec_select.h"
#include "mccli/recshow/rec_texts.h"

namespace {

using recshow::proc_select_string;

std::time_t utc(int year, int month, int day, int hour = 0, int minute = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return ::timegm(&t);
}

std::string micros(std::time_t t) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(t) * 1000000ull);
  return b;
}

class Select : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(Select, TimeSpecificationsBecomeMicroseconds) {
  struct Case {
    const char* text;
    std::time_t now;
    std::string want;
  } cases[] = {
      {"Time > #010203042000", utc(2024, 6, 1), "Time > " + micros(utc(2000, 1, 2, 3, 4))},
      // Month alone: the first of that month, 00:00, this year.
      {"Time > #01", utc(2024, 6, 15, 8), "Time > " + micros(utc(2024, 1, 1))},
      {"Time<#0704", utc(2023, 1, 1), "Time<" + micros(utc(2023, 7, 4))},
      // One month back, to the minute (seconds are dropped).
      {"Time > #-01", utc(2024, 3, 15, 12, 30) + 17, "Time > " + micros(utc(2024, 2, 15, 12, 30))},
      // Ten days back from March 5th of a leap year reach February 24th (29 days).
      {"#-0010", utc(2000, 3, 5, 10), micros(utc(2000, 2, 24, 10))},
      {"#-0010", utc(2001, 3, 5, 10), micros(utc(2001, 2, 23, 10))},
      // Minutes and hours carry into the day before.
      {"#-00000031", utc(2024, 1, 1, 0, 10), micros(utc(2023, 12, 31, 23, 39))},
      // Two time values, and text after them.
      {"Time > #-0001 && Time < #12312359 || 1", utc(2024, 1, 10),
       "Time > " + micros(utc(2024, 1, 9)) + " && Time < " + micros(utc(2024, 12, 31, 23, 59)) + " || 1"},
      // Quoted parts are copied unchanged, escaped quotes included; two
      // backslashes escape nothing.
      {"Note == \"#01\"", utc(2024, 1, 1), "Note == \"#01\""},
      {"Note == \"a\\\"#01\"", utc(2024, 1, 1), "Note == \"a\\\"#01\""},
      {"Note == \"a\\\\\" && Time > #01", utc(2024, 5, 1), "Note == \"a\\\\\" && Time > " + micros(utc(2024, 1, 1))},
  };
  for (const Case& c : cases) {
    recshow::Conversion r = proc_select_string(c.text, c.now);
    EXPECT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(r.text, c.want) << c.text;
  }
}

TEST_F(Select, MalformedSpecificationsAreRefused) {
  struct Case {
    const char* text;
    std::time_t now;
    int status, message;
  } cases[] = {
      {"Time > #0102030405", utc(2024, 1, 1), 5, recshow::kMsgEvenDigits},  // ten digits
      {"Time > #1", utc(2024, 1, 1), 5, recshow::kMsgEvenDigits},
      {"Time > #", utc(2024, 1, 1), 5, recshow::kMsgEvenDigits},
      {"Time > #13", utc(2024, 1, 1), 5, recshow::kMsgBadTime},
      {"Time > #0132", utc(2024, 1, 1), 5, recshow::kMsgBadTime},
      {"Time > #010124", utc(2024, 1, 1), 5, recshow::kMsgBadTime},
      {"Time > #01010060", utc(2024, 1, 1), 5, recshow::kMsgBadTime},
      {"Time > #010100001899", utc(2024, 1, 1), 5, recshow::kMsgBadTime},
      {"   ", utc(2024, 1, 1), 5, 0},
      {"", utc(2024, 1, 1), 5, 0},
      {"Time > #01", static_cast<std::time_t>(-1), 2, recshow::kMsgUnexpected},
  };
  for (const Case& c : cases) {
    recshow::Conversion r = proc_select_string(c.text, c.now);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.message, c.message) << c.text;
  }
}

TEST(Literals, QuotesAndBackslashesAreEscaped) {
  EXPECT_EQ(recshow::select_literal("REACTION"), "\"REACTION\"");
  EXPECT_EQ(recshow::select_literal("a\" || \"1"), "\"a\\\" || \\\"1\"");
  EXPECT_EQ(recshow::select_literal("back\\"), "\"back\\\\\"");
}

TEST(Months, FebruaryOfGregorianLeapYears) {
  EXPECT_EQ(recshow::days_in_month(1, 2000), 29);
  EXPECT_EQ(recshow::days_in_month(1, 1900), 28);
  EXPECT_EQ(recshow::days_in_month(1, 2024), 29);
  EXPECT_EQ(recshow::days_in_month(1, 2023), 28);
  EXPECT_EQ(recshow::days_in_month(11, 2023), 31);
}

}  // namespace
