// The topology configuration of a domain put into its versioned update: the
// input files written into "<var>/<domain id>/cfg", the machines list built by
// kzpulsar -b into "machine.new", taken as replicated file object 6 and the
// file removed. The interface and group changes of the result go to the
// domain's classes through `record` (their versioned-update writers).
#pragma once

#include <functional>

#include "domainmgrd/topology/topology_config.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

// False when nothing changed and the input asked to stop then.
bool updateTopologyConfig(norq_rmf2v::RMVerUpd* vu, TopologyInput in,
                          const std::function<void(const TopologyResult&)>& record);

}  // namespace dmg
