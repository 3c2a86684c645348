#include "netmon/runtime/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

nim_command_line parse_nim_command_line(int argc, char** argv) {
  nim_command_line result;
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "vhl:")) != -1) {
    switch (c) {
      case 'v':
        result.what = nim_command_line::action::version;
        return result;
      case 'l': {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(optarg, &end, 10);
        // A level that is no number ends the start with the usage line: read as
        // 0 it would turn the module's log off without a word.
        if (end == optarg || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) {
          result.what = nim_command_line::action::usage;
          return result;
        }
        result.logging_level = static_cast<int>(v);
        result.level_given = true;
        break;
      }
      default:
        result.what = nim_command_line::action::usage;
        return result;
    }
  }
  int operands = argc - optind;
  if (operands > 1) {
    result.what = nim_command_line::action::usage;
    return result;
  }
  if (operands == 1) result.parameter = argv[optind];
  return result;
}
