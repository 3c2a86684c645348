// The selection strings of the audit record commands: every time
// value outside double quotes ("#MMDDhhmmYYYY", shorter forms, "#-..."
// for a time before now) becomes "0x%016llx", the time in microseconds since
// the epoch, so that the manager compares numbers. Everything else is copied
// as it stands.
#pragma once

#include <ctime>
#include <string>

namespace recshow {

struct Conversion {
  int status = 0;   // 0, or the exit status of the failure
  int message = 0;  // the message printed for it (0: none)
  std::string text;
};

// Converts `text` at the local time `now` (-1: the clock could not be read).
// Prints the failure's message with the program name.
Conversion proc_select_string(const char* text, std::time_t now);

// A name as a literal of a selection: in double quotes, with quotes and
// backslashes escaped, so that a name never changes what a selection picks.
std::string select_literal(const std::string& text);

// The number of days of a month (0..11) of a full year number.
int days_in_month(int month, int year);

}  // namespace recshow
