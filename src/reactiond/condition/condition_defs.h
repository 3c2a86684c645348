// The ZEQ.Condition class as the manager describes it to the framework (ids
// equal the class definition ZEQ.Condition.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace reaction {

enum ConditionAttr : int {
  kCdResourceHandle = 0, kCdName, kCdVariety, kCdResourceClass, kCdDynamicAttribute, kCdEventExpression,
  kCdEventDescription, kCdRearmExpression, kCdRearmDescription, kCdSelectionString, kCdImmediateEvaluate,
  kCdSeverity, kCdNodeNames, kCdManagementScope, kCdNodeIDs, kCdLocked, kCdAttrCount,
};
enum ConditionDyn : int { kCdConfigChanged = 0, kCdMonitorStatus = 1, kCdEventOccurred = 2 };

const RMClassDef* condition_class_def();
bool condition_required(int id);
bool condition_not_at_define(int id);

#define RX_ALL_VARIETIES {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}

// Shared with the other two classes: the class attributes and the quantum
// class dynamic attributes (ResourceDefined, ResourceUndefined, ConfigChanged).
extern const RMPersAttrDefs kRxClassAttrs[2];
extern const RMDynAttrDefs kRxDynClassAttrs[3];

}  // namespace reaction
