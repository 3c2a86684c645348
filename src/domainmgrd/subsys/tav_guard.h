// What keeps the node's monitoring daemon running when this manager ends
// while it has the daemon stopped (a node going into or out of a domain,
// a restart of the daemon): the manager is the only one that would start
// the daemon again, and only the daemon starts the manager. For that window
// a guard process waits on a pipe from the manager; when the pipe ends
// before the manager says it started the daemon (the manager was killed, or
// ended after a failure), the guard starts the daemon, which starts the
// manager again, and that one finishes or unwinds the node's change.
//
// The guard is this program run as "<program> --tav-guard 3", in a session of
// its own (a stop of the manager's process group leaves it), with the pipe's
// read end as descriptor 3 and no other descriptor of the manager's.
//
// Threads: arm and disarm from any thread (the state-change thread); one
// guard at a time.
#pragma once

namespace dmg {

class TavGuard {
 public:
  // The daemon is about to be stopped: a guard runs from here until disarm
  // (nothing when one runs already). A guard that cannot be started is
  // traced; the caller goes on. Whether a guard runs.
  static bool arm();
  // The daemon runs again: the guard ends without doing anything.
  static void disarm();
  static bool armed();
};

// The guard's own run (main's for "--tav-guard <fd>"): waits on `fd`, then
// starts "kztav" when it ended unannounced. Its exit code.
int runTavGuard(int fd);

}  // namespace dmg
