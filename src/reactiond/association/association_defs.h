// The ZEQ.Association class as the manager describes it to the framework (ids
// equal the class definition ZEQ.Association.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace reaction {

enum AssociationAttr : int {
  kAsResourceHandle = 0, kAsName, kAsVariety, kAsActiveFlag, kAsConditionHandle, kAsEventResponseHandle, kAsNodeIDs,
  kAsLocked, kAsAttrCount,
};

const RMClassDef* association_class_def();
bool association_required(int id);
bool association_not_at_define(int id);

}  // namespace reaction
