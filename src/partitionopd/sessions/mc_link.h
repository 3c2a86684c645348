// The link to the monitoring daemons through the client library libkz_mc:
// the local session (scope local) and the management-domain session (scope
// management domain). The class actions of the partitions' reconfiguration
// manager go through the management-domain session, each named to the
// partition's node, so that the partition's own daemon runs it.
#pragma once

#include <memory>

#include "partitionopd/sessions/monitor_link.h"

namespace partop {

std::unique_ptr<MonitorLink> make_mc_link();

// The values of a record a partition answered (numbers, texts, int32 arrays;
// other types carry only their type).
std::vector<SdValue> sd_values(const kz_structured_data_t* sd);

}  // namespace partop
