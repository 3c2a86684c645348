// The control lock: the first of the lock pair every writer of a domain's
// versioned update holds (DomainChangeLocks, domain_change.h: the classes'
// changes, the version migration's leader step, the node information
// updates, the configuration fetched from another node, the tie-breaker
// changes). It is exclusive and not re-entrant: a thread that asks for it
// again while it holds it would wait for itself forever, so that second take
// is this daemon's own fault and ends the process at once (the trace and
// standard error say where), as a test sees it. Any thread but the daemon
// group's dispatch threads (a change's apply and commit run there while the
// proposer holds it); blocks while another thread holds it.
#pragma once

namespace dmg {

class ControlLock {
 public:
  void lock();
  void unlock();
};

ControlLock& control_lock();

// Holds the control lock for a scope.
class ControlWrLock {
 public:
  ControlWrLock() { control_lock().lock(); }
  ~ControlWrLock() { control_lock().unlock(); }
  ControlWrLock(const ControlWrLock&) = delete;
  ControlWrLock& operator=(const ControlWrLock&) = delete;
};

}  // namespace dmg
