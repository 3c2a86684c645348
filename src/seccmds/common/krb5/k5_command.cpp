/*
 * Gives a set-up command its fixed course: locale, catalog, log, argument check, work, closing log
 * entry. A non-zero result from the log set-up ends the run before parse, and one from parse skips
 * work. The internal value 3 is turned into 0 before the exit code is logged and returned.
 */
#include "seccmds/common/krb5/k5_command.h"

#include <clocale>

#include "seccmds/common/krb5/k5_log.h"

namespace k5 {

namespace {
constexpr int kMsgExit = 26;
// A step's result and not an exit code: a step that returns 3 stops the command, but the caller
// sees 0.
constexpr int kDone = 3;
}  // namespace

int RunCommand(int argc, char **argv, const char *name, int (*parse)(int, char **, FILE *),
               int (*work)(FILE *)) {
  // Set before the first log entry, because LogDateTime formats the time with strftime's %c, which
  // follows the locale.
  std::setlocale(LC_ALL, "");
  catalog().open();
  FILE *log = nullptr;
  int rc = SetupLog(&log, name);
  // SetupLog's 1 comes with an open log, which must be closed here; its 2 comes with a null one,
  // which fclose must not be given. Neither parse nor work runs after either.
  if (rc != 0) {
    if (log) std::fclose(log);
    return rc;
  }
  rc = parse(argc, argv, log);
  if (rc == 0)
    rc = work(log);
  // Covers both steps: a 3 from parse has skipped work, and a 3 from work arrives the same way.
  // Doing this before the log entry makes the logged code equal to the returned one.
  if (rc == kDone)
    rc = 0;
  LogMsg(log, kMsgExit, argv[0], rc);
  std::fclose(log);
  return rc;
}

}  // namespace k5
