// The class definition of "ZEQ.NORQParameters" beside its code
// (ZEQ.NORQParameters.def.in): its dynamic attribute and the class record;
// the persistent attributes are the class table's (records/domain_tables.h).
#pragma once

#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

enum { kNpdCount = 1 };
extern const RMDynAttrDefs norqParamsDynClassAttrs[kNpdCount];
extern const RMClassDef norqParametersClassDef;

// Makes the class object 2 of every domain's versioned update (before any
// update is made).
void register_norq_parameters_class();

}  // namespace dmg
