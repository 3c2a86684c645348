#include "mccli/recshow/rec_select.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mccli/recshow/rec_texts.h"

namespace recshow {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int two(const std::string& d, std::size_t at) { return (d[at] - '0') * 10 + (d[at + 1] - '0'); }

Conversion fail(int status, int message) {
  Conversion c;
  c.status = status;
  c.message = message;
  if (message) output_err_message(message, program_name().c_str());
  return c;
}

bool leap(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

}  // namespace

std::string select_literal(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') s.push_back('\\');
    s.push_back(c);
  }
  return s + "\"";
}

int days_in_month(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 1 && leap(year)) return 29;
  return kDays[month % 12];
}

Conversion proc_select_string(const char* text, std::time_t now) {
  Conversion out;
  std::string& r = out.text;
  const char* p = text ? text : "";
  bool quoted = false, escaped = false;
  std::tm cur{};
  bool haveNow = false;
  while (*p) {
    char c = *p;
    if (quoted || c != '#') {
      if (c == '"' && !escaped) quoted = !quoted;
      escaped = c == '\\' && !escaped;
      r += c;
      ++p;
      continue;
    }
    escaped = false;
    ++p;
    bool relative = false;
    if (*p == '-') {
      relative = true;
      ++p;
    }
    std::string d;
    while (is_digit(*p) && d.size() < 12) d += *p++;
    std::size_t n = d.size();
    if (n != 2 && n != 4 && n != 6 && n != 8 && n != 12) return fail(5, kMsgEvenDigits);
    if (!haveNow) {
      if (now == static_cast<std::time_t>(-1)) {
        int e = errno ? errno : EINVAL;
        output_sys_message(kMsgUnexpected, e, program_name().c_str(), "gettimeofday");
        Conversion c;
        c.status = 2;
        c.message = kMsgUnexpected;
        return c;
      }
      if (!::localtime_r(&now, &cur)) return fail(5, kMsgBadTime);
      haveNow = true;
    }
    std::tm t{};
    int month = two(d, 0);
    int day = n >= 4 ? two(d, 2) : -1, hour = n >= 6 ? two(d, 4) : -1, minute = n >= 8 ? two(d, 6) : -1;
    int year = n == 12 ? two(d, 8) * 100 + two(d, 10) : -1;
    if (!relative) {
      t.tm_mon = month - 1;
      t.tm_mday = day >= 0 ? day : 1;
      t.tm_hour = hour >= 0 ? hour : 0;
      t.tm_min = minute >= 0 ? minute : 0;
      t.tm_year = (year >= 0 ? year : cur.tm_year + 1900) - 1900;
    } else {
      t.tm_mon = cur.tm_mon - month;
      t.tm_mday = cur.tm_mday - (day >= 0 ? day : 0);
      t.tm_hour = cur.tm_hour - (hour >= 0 ? hour : 0);
      t.tm_min = cur.tm_min - (minute >= 0 ? minute : 0);
      t.tm_year = cur.tm_year - (year >= 0 ? year : 0);
      if (t.tm_min < 0) {
        t.tm_min += 60;
        --t.tm_hour;
      }
      if (t.tm_hour < 0) {
        t.tm_hour += 24;
        --t.tm_mday;
      }
      // Bounded: the day count of a time value is at most 99.
      for (int guard = 0; t.tm_mday < 0 && guard < 12; ++guard) {
        --t.tm_mon;
        while (t.tm_mon < 0) {
          t.tm_mon += 12;
          --t.tm_year;
        }
        t.tm_mday += days_in_month(t.tm_mon, t.tm_year + 1900);
      }
      while (t.tm_mon < 0) {
        t.tm_mon += 12;
        --t.tm_year;
      }
    }
    t.tm_sec = 0;
    t.tm_isdst = cur.tm_isdst;
    bool valid = t.tm_mon >= 0 && t.tm_mon <= 11 && t.tm_mday >= 0 && t.tm_mday <= 31 && t.tm_hour >= 0 &&
                 t.tm_hour <= 23 && t.tm_min >= 0 && t.tm_min <= 59 && t.tm_year >= 0;
    std::time_t when = valid ? std::mktime(&t) : static_cast<std::time_t>(-1);
    if (!valid || when == static_cast<std::time_t>(-1)) return fail(5, kMsgBadTime);
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(when) * 1000000ull);
    r += b;
  }
  std::size_t first = r.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return fail(5, 0);
  return out;
}

}  // namespace recshow
