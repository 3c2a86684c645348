// The ZEQ.AuditLog class as the manager describes it to the framework: its
// attribute, action and define sets (ids are positions; they equal the class
// definition ZEQ.AuditLog.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace recordkeeper {

enum AuditLogAttr : int {
  kAlName = 0, kAlResourceHandle = 1, kAlVariety = 2, kAlMessageCatalog = 3, kAlMessageSet = 4,
  kAlDescriptionId = 5, kAlDescriptionText = 6, kAlRetentionPeriod = 7, kAlMaxSize = 8, kAlSubsystemId = 9,
  kAlNodeIDs = 10, kAlAttrCount = 11,
};
enum AuditLogDyn : int { kAlConfigChanged = 0, kAlRecordsAdded = 1, kAlRecordsRemoved = 2, kAlLastSeqNumber = 3 };
enum AuditLogClassDyn : int { kAlResourceDefined = 0, kAlResourceUndefined = 1, kAlClassConfigChanged = 2 };
enum AuditLogAction : int { kActGetRecords = 0, kActDeleteRecords = 1, kActAddRecord = 2 };

const RMClassDef* auditlog_class_def();
// Whether an id is in the required (or not-allowed) set of a define.
bool auditlog_required(int id);
bool auditlog_not_at_define(int id);

// Shared with the template class: the class attribute Variety and the quantum
// class dynamic attributes (ResourceDefined, ResourceUndefined, ConfigChanged).
extern const RMPersAttrDefs kRkClassAttrs[1];
extern const RMDynAttrDefs kRkDynClassAttrs[3];

// Properties bits a manager reads.
inline constexpr std::uint32_t kReadOnly = 0x20;

// A definition whose every variety is set.
#define RK_ALL_VARIETIES {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}

}  // namespace recordkeeper
