// The frame the set-up commands run in: the locale and the catalog, the
// command's log (see SetupLog), the argument check, the work and the closing
// log entry with the exit code. Single-threaded.
#pragma once

#include <cstdio>

namespace k5 {

// parse(argc, argv, log) and work(log) give 0 to go on, 3 when the command
// is done (its usage was shown: exit 0), else the exit code; work runs only
// after parse gave 0. Returns the exit code: SetupLog's when the log is not
// usable, else the steps'. The log is closed; the catalog stays open for
// what the caller still prints (it closes it).
int RunCommand(int argc, char **argv, const char *name, int (*parse)(int, char **, FILE *),
               int (*work)(FILE *));

}  // namespace k5
