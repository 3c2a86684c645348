// One group daemon's broadcast layer in this process over the messaging-library
// double, without a test framework: for the layer's tests (LayerTest) and its
// fuzz target. Dispatch thread only.
#pragma once

#include <string>
#include <vector>

#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/runtime/time_class.h"

class MGGroup;

namespace pbtest {

// Points the error log and the trace logs into logDir, makes the dispatcher,
// sets the daemon's clock to `now`, installs the messaging double (its records
// cleared) and registers the up-calls and name-server calls.
void PrepareLayerProcess(const std::string& logDir, const TimeClass& now, const PBUpcalls& up,
                         const PBNameServerCalls& ns);

// Starts the layer as node myNode in domain 1.1 with a name-server group of
// nsMembers (the first leads); *grovel and *ns receive the two records the
// caller releases.
void StartLayerAs(int myNode, const std::vector<int>& nsMembers, MGGroup** grovel, MGGroup** ns);

}  // namespace pbtest
