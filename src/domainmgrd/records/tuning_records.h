// The tuning values of a domain as a record (NORQParamsInfo,
// records/domain_records.h), read from the class table of a domain's
// configuration ("/ZEQ/NORQParameters/Class"). Any thread.
#pragma once

#include "domainmgrd/records/domain_records.h"
#include "platform/norq_rmf/rm_tree.h"

namespace dmg {

// The tuning values of a tree's class table (the defaults without one).
NORQParamsInfo getNORQParamsInfo(norq_rmf::RMTree* tree);

}  // namespace dmg
