#include "pulsard/config/startup_options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"

namespace {

constexpr const char* kFn = "get_command_line_arguments";

// A decimal integer that takes the whole argument.
bool whole_int(const char* s, long& v) {
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long r = std::strtol(s, &end, 10);
  if (*end != '\0' || errno != 0 || r > INT_MAX || r < INT_MIN) return false;
  v = r;
  return true;
}

struct option_checker {
  int& errors;
  const char* prog;
  bool quiet = false;

  void bad(int msg, const char* value, char letter, int limit = 0) {
    char l[2] = {letter, '\0'};
    if (quiet)
      ;
    else if (msg == 9)
      print_error(kFn, msg, prog, log_current_offset(), value, l, limit);
    else
      print_error(kFn, msg, prog, log_current_offset(), value, l);
    ++errors;
  }
  bool positive(const char* a, char letter, long& v) {
    if (whole_int(a, v) && v >= 1) return true;
    bad(8, a, letter);
    return false;
  }
  bool non_negative(const char* a, char letter, long& v) {
    if (whole_int(a, v) && v >= 0) return true;
    bad(11, a, letter);
    return false;
  }
  bool below(const char* a, char letter, int limit, long& v) {
    if (whole_int(a, v) && v >= 0 && v < limit) return true;
    bad(9, a, letter, limit);
    return false;
  }
};

// -p S[.F]: seconds, and a fraction scaled to microseconds.
bool parse_proclaim(const char* a, timeval& tv) {
  char* end = nullptr;
  long s = std::strtol(a, &end, 10);
  tv.tv_sec = s;
  tv.tv_usec = 0;
  if (*end != '.') return true;
  const char* f = end + 1;
  long usec = 0;
  int digits = 0;
  for (const char* p = f; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (digits < 6) {
      usec = usec * 10 + (*p - '0');
      ++digits;
    }
  }
  while (digits < 6) {
    usec *= 10;
    ++digits;
  }
  tv.tv_usec = usec;
  return true;
}

int parse_options(int argc, char** argv, pulsar_startup& s, bool quiet) {
  int errors = 0;
  option_checker c{errors, s.progname.c_str(), quiet};
  opterr = 0;
  optind = 0;  // a full reset of getopt's state, so the parser may run again
  int ch;
  long v = 0;
  while ((ch = getopt(argc, argv, "a:bB:c:dD:E:h:in:o:p:r:s:t:u?")) != -1) {
    switch (ch) {
      case 'a':
        if (c.positive(optarg, 'a', v)) s.Tunstable_interval_global = static_cast<int>(v);
        break;
      case 'b':
        s.background_flag = true;
        break;
      case 'B':
        if (c.below(optarg, 'B', kMaxNetworks, v)) s.broadcast_enabled[v] = 0;
        break;
      case 'c':
        if (c.positive(optarg, 'c', v)) s.cycle_mod = static_cast<int>(v);
        break;
      case 'd':
        if (quiet) break;
        print_debug_flag = 1;
        print_info_level = 2;
        break;
      case 'D':
      case 'E':
        if (c.below(optarg, static_cast<char>(ch), kMaxNetworks, v)) s.adapter_force_disable[v] = 1;
        break;
      case 'h':
        if (c.positive(optarg, 'h', v)) s.frequency = static_cast<int>(v);
        break;
      case 'i':
        if (quiet) break;
        print_info_flag = 1;
        print_info_level = 1;
        break;
      case 'n':
        if (c.below(optarg, 'n', kNodeNumberLimit, v)) s.my_node_number = static_cast<short>(v);
        break;
      case 'o':
        if (std::strcmp(optarg, "deadManSwitch") == 0) s.opt_deadManSwitch = true;
        break;
      case 'p':
        if (parse_proclaim(optarg, s.proclaim_interval))
          s.proclaim_given = true;
        else
          c.bad(10, optarg, 'p');
        break;
      case 'r':
        if (c.non_negative(optarg, 'r', v)) s.random_delay = v * 100000000L;
        break;
      case 's':
        if (c.non_negative(optarg, 's', v)) s.broadcast_delay = v * 1000000L;
        break;
      case 't':
        // N + 1 must still be a count: the largest integer is refused like a negative one.
        if (whole_int(optarg, v) && v == INT_MAX)
          c.bad(11, optarg, 't');
        else if (c.non_negative(optarg, 't', v))
          s.FIBRILLATE = static_cast<int>(v) + 1;
        break;
      case 'u':
        s.unlink_flag = true;
        break;
      default: {
        // An unknown option, or one without its value.
        const char* word = (optind > 0 && optind <= argc && argv[optind - 1]) ? argv[optind - 1] : "?";
        if (!quiet) print_error(kFn, 12, s.progname.c_str(), log_current_offset(), word);
        ++errors;
        break;
      }
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (!quiet) print_error(kFn, 12, s.progname.c_str(), log_current_offset(), argv[i]);
    ++errors;
  }
  return errors;
}

}  // namespace

bool command_line_has_errors(int argc, char** argv) {
  pulsar_startup scratch;
  return parse_options(argc, argv, scratch, true) > 0;
}

int get_command_line_arguments(int argc, char** argv, pulsar_startup& s) {
  int errors = parse_options(argc, argv, s, false);
  long v = 0;

  const char* cmd = std::getenv("HB_NODE_NUMBER_CMD");
  if (s.my_node_number < 0 && cmd != nullptr && *cmd != '\0') {
    std::FILE* p = ::popen(cmd, "re");
    if (p == nullptr) {
      print_error(kFn, 256, s.progname.c_str(), log_current_offset(), cmd);
      ++errors;
    } else {
      char line[21] = {};
      char word[21] = {};
      bool got = std::fgets(line, sizeof line, p) != nullptr && std::sscanf(line, "%20s", word) == 1;
      ::pclose(p);
      if (got && whole_int(word, v) && v >= 0 && v < kNodeNumberLimit) {
        s.my_node_number = static_cast<short>(v);
      } else {
        print_error(kFn, 9, s.progname.c_str(), log_current_offset(), got ? word : "", "n", kNodeNumberLimit);
        ++errors;
      }
    }
  }
  return errors;
}

void report_command_line_usage(const char* program_path) {
  pulsar_imsg(687, pulsar_log_ctx().progname.c_str(), log_current_offset(), program_path ? program_path : "pulsard");
  Hb_FFDC_Id fid;
  std::string user = user_log_path();
  print_errlog_fields(__FILE__, __LINE__, "1.8.1.50", TS_CMDFLAG_ER, 1, fid, nullptr, {{100, user.c_str()}});
}
