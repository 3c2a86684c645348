// Protection of the critical resources running on this node: while the node
// has critical-resource owners and its protection method asks for it, the
// group-services membership is critical and the topology daemon's dead man
// switch is armed with the method's halt mode (request 556 "-g 10 -h <mode>",
// disarmed with request 557); when the node's sub-domain loses operational
// quorum, the method's error-log entry is written and the node is handed to
// the platform's protection action (cu_protect_crit_rsrc_1: a restart, a
// halt, or the recycle of the cluster software that the daemon installs), so
// that another sub-domain may take the resources over. The requests and the
// action are seams: the defaults talk to the topology subsystem and the group
// controller and take the platform's action; a unit test replaces them with
// recording ones. Any thread; the callers hold the domain resource's lock.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace dmg {

// What a protection method (0 to 6; others as 0) asks for: the halt mode sent
// to the topology daemon (0: no protection), the error-log entry written on
// loss of quorum (-1: none) and whether the trace is flushed first.
struct CritRsrcAction {
  int haltMode;
  int errlogEntry;
  bool flushTrace;
};
CritRsrcAction critRsrcAction(unsigned method);

// The dead man switch request text for a halt mode.
std::string deadManSwitchText(int haltMode);

struct CritRsrcSeams {
  // A request to a subsystem: its result (0 done).
  std::function<int(const char* subsystem, int code, const char* text)> request;
  // Group-services responsiveness: critical or not; 0 done.
  std::function<int(bool critical)> responsiveness;
  // The action on this node for a method: 0 taken (or nothing to take),
  // else it could not be taken.
  std::function<int(unsigned method)> protect;
};
CritRsrcSeams& crit_rsrc_seams();

// Brings the protection from `current` (0 off, else the halt mode in force)
// to what the owners and the method want; returns the new current mode.
// Raises 2632-112 for a refused dead man switch request, RMOperError for a
// refused responsiveness change.
int updateCritRsrcProtection(bool hasOwners, unsigned method, int current);

// What an attempt to give the critical resources up came to: given up (an
// action that ends the machine or the cluster software returns only in a
// test), nothing done (a method without an action: a later method may
// act), or the action failed (to be tried again).
enum class CritRsrcOutcome { GivenUp, NoAction, Failed };
// How long after a failed action it is tried again.
inline constexpr unsigned kCritRsrcRetrySeconds = 10;

// The node gives up its critical resources by `method`.
CritRsrcOutcome haltForCritRsrc(unsigned method);

// The giving-up of the critical resources in one loss of operational
// quorum: done once, but tried until it is done. The loss is seen both by
// the node's own evaluation and by the sub-domain leader's broadcast, and
// a method may be raised while it lasts. Any thread, no lock.
class CritRsrcRelease {
 public:
  // The method's action, unless the resources were given up in this loss
  // already or another thread is at it (then false and nothing done).
  bool attempt(unsigned method, CritRsrcOutcome* outcome);
  // The node has operational quorum again (or a pending state): the next
  // loss is a new one.
  void quorumBack() { given_ = false; }
  bool givenUp() const { return given_.load(); }

 private:
  std::atomic<bool> given_{false}, busy_{false};
};

class PeerDomainRcp;
// This node's method: its node resource's, else the node class's.
unsigned localCritRsrcMethod();
// The protection of the online domain `d` brought in line with its owners
// and this node's method (the mode in force is kept here). Raises as
// updateCritRsrcProtection does.
void protectCritRsrc(PeerDomainRcp* d);
// The domain went offline: nothing is protected any more (its topology
// daemon went with it).
void resetCritRsrcProtection();

}  // namespace dmg
