// The class record of "ZEQ.NORQParameters"; its attribute tables are written
// at build time from its class definition (ZEQ.NORQParameters.def.in): the
// dynamic attribute here, the persistent attributes as the class table's
// (records/domain_tables.h).
#pragma once

#include "domainmgrd/generated/norq_params_tables.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

extern const RMClassDef norqParametersClassDef;

// Makes the class object 2 of every domain's versioned update (before any
// update is made).
void register_norq_parameters_class();

}  // namespace dmg
