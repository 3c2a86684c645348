// The one rule from the domain's communication groups to the group daemon's
// responsiveness: the groups' largest Sensitivity and Period, 0 and 0
// without a group, which the record reads as the node's defaults
// (convert_to_resp_interval_timeout, dmg_controller.h).
#pragma once

#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/group_host.h"

namespace dmg {

struct GSTuningSource {
  bool groupsDefined = false;  // the domain's communication-group class exists
  unsigned sensitivity = 0, period = 0;
};

// What the host's communication groups give (the class and its largest pair).
GSTuningSource gsTuningSource(GroupHost& host);

enum class GSTuningApply {
  kAtConnect,     // the record the next initialize asks for
  kLive,          // changed on the live connection
  kLiveIfGroups,  // changed live once the group class exists; before, the connect's record stays
};

// Applies `kind` (DomainMgr_Responsiveness_ctrl) with the source's values;
// the library's code of a live change, 0 otherwise.
int tuneGroupDaemon(DomainMgrController& controller, const GSTuningSource& source, int kind, GSTuningApply apply);

}  // namespace dmg
