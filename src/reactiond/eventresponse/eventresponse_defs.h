// The ZEQ.EventResponse class as the manager describes it to the framework
// (ids equal the class definition ZEQ.EventResponse.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace reaction {

enum ResponseAttr : int { kErResourceHandle = 0, kErName, kErVariety, kErActions, kErNodeIDs, kErLocked, kErAttrCount };

const RMClassDef* response_class_def();
bool response_required(int id);
bool response_not_at_define(int id);

}  // namespace reaction
