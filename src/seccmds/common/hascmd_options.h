// The options the identity commands (hostauthlocal, hostauthremote) share:
// -b, -d, -e ids, -h, -l level, -m, -s. Every error is printed and counted;
// parsing goes on to the end, unless -d, -h, -m or -s, met before any error,
// ends it at once.
#pragma once

#include "seccmds/common/sec_catalog.h"

namespace seccmd {

struct IdentityTexts {
  int description;  // -h and -m, and before the usage after an error
  int usage;        // -h and after an error
  int detail;       // -m
  int purpose;      // -s
};

enum class OptionsResult { kRun, kExit0, kUsageError };

// Parses argv into g_has_output; at the first -d, -h, -m or -s before any
// error prints what it prints and gives kExit0; after any error (those
// options then pass unused) prints the description and the usage on
// standard error and gives kUsageError. optind is left at the first operand.
OptionsResult parse_identity_options(int argc, char **argv, const Catalog &cat, const char *cmd,
                                     const IdentityTexts &texts);

}  // namespace seccmd
