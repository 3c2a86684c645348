// The frame of the identity commands (hostauthlocal, hostauthremote): what
// runs around their own report.
#pragma once

#include "seccmds/common/hascmd_options.h"
#include "seccmds/common/sec_catalog.h"

namespace seccmd {

// Opens the catalog, parses the options (parse_identity_options: exit 0 for
// -d, -h, -m, -s met before any error, 127 after an error), runs report with
// the command's name (argv[0] without its directory; optind at the first
// operand), flushes standard output and closes the catalog. Returns the exit
// code.
int run_identity_command(int argc, char **argv, Catalog &cat, const IdentityTexts &texts,
                         int (*report)(const char *cmd, int argc, char **argv));

// The head of a report: the description (a probe-only line) and, in probe
// mode at a level other than 1, the note that the command reports at level 1.
void print_identity_heading(const Catalog &cat, const char *cmd, int description);

}  // namespace seccmd
