// The interface module's command line: [-v] [-h] [-l level] [parameter].
//
// -v prints the vendor, version and date and ends with 0; -h, an unknown option, a
// level that is not a decimal number or more than one operand print the usage line
// and end with 103. The one operand is the module parameter (the serial module's
// link speed; the IP module ignores it).
#pragma once

#include <string>

inline constexpr int kNimExitOk = 0;
inline constexpr int kNimExitStartFailed = 101;
inline constexpr int kNimExitUsage = 103;

struct nim_command_line {
  enum class action { run, version, usage } what = action::run;
  int logging_level = 3;
  bool level_given = false;
  std::string parameter;
};

// Parses argv (getopt "vhl:"); argv[0] is the program path. Main thread, before any
// other thread (getopt keeps global state).
nim_command_line parse_nim_command_line(int argc, char** argv);
