// The option string of the controller's dead man switch start request, e.g.
// "-e:30000,-g 500 -h 1" or "-nx": groups that begin with "-", hold option letters
// and at most one option that takes a value, given after ":" (running to the next
// ",") or after blanks (a number, a word, or a double-quoted text).
//
//   e  integer  trip period of the switch in milliseconds
//   g  integer  how long a critical client has to acknowledge, in milliseconds
//   h  integer  halt mode of the node (a negative value counts by its absolute value)
//   l  integer  log level of the dead man switch library
//   m  text     the watchdog kernel module (at most 63 characters)
//   n  flag     tune only: do not start the switch
//   x  flag     answer errors with their numeric code
#pragma once

#include <string>

enum dms_option_error : int {
  kDmsOptOk = 0,
  kDmsOptTooLong = -1,        // a value longer than 63 characters
  kDmsOptUnexpected = 22,     // an unexpected character
  kDmsOptUnknownLetter = 23,  // an unknown option letter
  kDmsOptMissing = 24,        // a group without letters, or a value option without its value
  kDmsOptColon = 25,          // ":" without a value option
  kDmsOptBadInteger = 26,     // a bad character in an integer
  kDmsOptModule = 41,         // the module change was refused
  kDmsOptHaltMode = 42,       // the halt mode was refused
  kDmsOptBadE = 43,
  kDmsOptBadG = 44,
};

struct dms_start_options {
  bool chg_e = false, chg_g = false, chg_h = false, chg_l = false, chg_m = false, chg_n = false, chg_x = false;
  int e = 0, g = 0, h = 0, l = 0;
  std::string m;
};

// Parses optstr (null: nothing given, 0); the markers of what was given and the
// values fill opts even when a later part fails. The parse error, 0 for none. Pure.
int dms_parse_start_options(const char* optstr, dms_start_options& opts);

// What applying the options changes in the daemon; each returns whether it took.
struct dms_option_targets {
  bool (*set_trip_period_ms)(int ms) = nullptr;         // e (recomputes the intervals)
  int (*change_module)(const char* name) = nullptr;      // m: the library's result
  int (*set_halt_mode)(int mode) = nullptr;              // h: the mode in force afterwards
  void (*set_client_expiration_ms)(int ms) = nullptr;    // g
  void (*set_log_level)(int level) = nullptr;            // l
};

// The request's parse and application: options are applied in the order e, m, h, g,
// l, stopping at the first refusal. tune_only becomes whether no error came and "n"
// was given, send_error_code whether "x" was given (also after an error). The error
// code, 0 for none. Main thread.
int opctl_parse_parm_dms_start(const char* optstr, const dms_option_targets& targets, bool& tune_only,
                               bool& send_error_code);
