// The class definition of "ZEQ.NetworkInterface" beside its code
// (ZEQ.NetworkInterface.def.in): its dynamic attributes, its class action
// and the class record; the persistent attributes are the interface
// table's (records/domain_tables.h).
#pragma once

#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

enum NetIfDynResAttr { kNirOpState = 0, kNirConfigChanged, kNirCount };
enum { kNidCount = 3, kNiActionCount = 1 };
extern const RMDynAttrDefs netIfDynClassAttrs[kNidCount];
extern const RMDynAttrDefs netIfDynResAttrs[kNirCount];
extern const RMActionDefs netIfClassActions[kNiActionCount];
extern const RMClassDef networkInterfaceClassDef;

// Makes the class object 1 of every domain's versioned update (before any
// update is made).
void register_network_interface_class();

}  // namespace dmg
