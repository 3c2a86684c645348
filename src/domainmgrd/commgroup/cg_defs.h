// The class definition of "ZEQ.CommunicationGroup" beside its code
// (ZEQ.CommunicationGroup.def.in): its dynamic attributes and the class
// record; the persistent attributes are the group table's
// (records/domain_tables.h).
#pragma once

#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

enum { kCgdCount = 3, kCgrCount = 1 };
extern const RMDynAttrDefs cgDynClassAttrs[kCgdCount];
extern const RMDynAttrDefs cgDynResAttrs[kCgrCount];
extern const RMClassDef communicationGroupClassDef;

// Makes the class object 4 of every domain's versioned update (before any
// update is made).
void register_communication_group_class();

}  // namespace dmg
