// The ZEQ.AuditLogTemplate class as the manager describes it to the framework
// (ids equal the class definition ZEQ.AuditLogTemplate.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace recordkeeper {

enum TemplateAttr : int {
  kTpResourceHandle = 0, kTpVariety = 1, kTpTemplateId = 2, kTpSubsystem = 3, kTpFieldDefinitions = 4,
  kTpFormatMessageId = 5, kTpFormatMessageText = 6, kTpInsertCount = 7, kTpNodeIDs = 8, kTpAttrCount = 9,
};

const RMClassDef* template_class_def();
bool template_required(int id);
bool template_not_at_define(int id);

}  // namespace recordkeeper
