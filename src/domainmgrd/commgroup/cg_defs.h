// The class record of "ZEQ.CommunicationGroup"; its attribute tables are
// written at build time from its class definition
// (ZEQ.CommunicationGroup.def.in): the dynamic attributes here, the
// persistent attributes as the group table's (records/domain_tables.h).
#pragma once

#include "domainmgrd/generated/cg_tables.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

extern const RMClassDef communicationGroupClassDef;

// Makes the class object 4 of every domain's versioned update (before any
// update is made).
void register_communication_group_class();

}  // namespace dmg
