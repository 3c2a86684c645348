// The class record of "ZEQ.NetworkInterface"; its attribute and action
// tables are written at build time from its class definition
// (ZEQ.NetworkInterface.def.in): the dynamic attributes and class action
// here, the persistent attributes as the interface table's
// (records/domain_tables.h).
#pragma once

#include "domainmgrd/generated/netif_tables.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

extern const RMClassDef networkInterfaceClassDef;

// Makes the class object 1 of every domain's versioned update (before any
// update is made).
void register_network_interface_class();

}  // namespace dmg
