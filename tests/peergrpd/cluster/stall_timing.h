// Timings of the group daemons' take-over and formation on a test cluster,
// as an administrator sees them: every node's name-server state (request
// 777) is polled from a thread of its own, and a group look-up is made
// through the controller (788, then 776 until the group has its number).
// Used by the cluster tests and by peergrp_cluster_bench.
#pragma once

#include <sched.h>

#include <string>
#include <vector>

#include "tests/peergrpd/cluster/group_cluster.h"

namespace group_test {

// Pins this process, and so every process it starts from now on (the
// controllers and their daemons), to one CPU; the old set comes back at the
// end of the scope.
class OneCpu {
 public:
  OneCpu();
  ~OneCpu();
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;
  int cpu() const { return cpu_; }

 private:
  cpu_set_t old_;
  int cpu_ = -1;
};

struct TakeOverTiming {
  bool ok = false;
  double reported = 0;      // s from the failure to the last survivor's report of it
  double afterReport = 0;   // s from that report to a new name server and a working look-up
  std::string why;          // what was last seen, when not ok
};

// Fails the name server's node `dead` (GroupCluster::FailNode) of a formed
// domain and times the take-over by `successor`; `lookupNode` joins the
// group `probe` meanwhile.
TakeOverTiming TimeTakeOver(GroupCluster& c, int dead, int successor, int lookupNode, const std::string& probe);

struct FormationTiming {
  bool ok = false;
  double seconds = 0;  // from the start of every group daemon to the whole domain
  double afterAllUp = 0;  // from the topology's last moment without every node in one stable group
  int nameServer = 0;
  std::string why;
};

// Starts the group daemons of every node at once with this incarnation (the
// topology formed) and times them until one name server has every node.
FormationTiming TimeFormation(GroupCluster& c, int incarnation);

}  // namespace group_test
