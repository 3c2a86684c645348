// The definitions of "ZEQ.NodeGroup": named sets of managed nodes, given by a
// member list (host names, and other groups as "+<name>") or by a selection
// over the managed nodes. Ids are positions and must equal the class
// definition (ZEQ.NodeGroup.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace nodefleet {

enum NodeGroupAttr {
  kNgResourceHandle = 0,
  kNgVariety,
  kNgName,
  kNgValidateNodes,
  kNgMemberList,
  kNgSelectStr,
  kNgExpMemberList,
  kNgNodeIDs,
  kNgPersCount,
};
enum NodeGroupDyn { kNgConfigChanged = 0, kNgMembershipChanged, kNgDynCount };
enum NodeGroupAction { kNgGetMembers = 0, kNgAddMembers, kNgRemMembers, kNgActionCount };

extern const RMPersAttrDefs ngPersClassAttrs[1];
extern const RMDynAttrDefs ngDynClassAttrs[3];
extern const RMPersAttrDefs ngPersResAttrs[kNgPersCount];
extern const RMDynAttrDefs ngDynResAttrs[kNgDynCount];
extern const RMActionDefs ngResActions[kNgActionCount];

// Required at define: Name. Not allowed: ResourceHandle, Variety, ExpMemberList.
inline constexpr std::uint8_t kNgRequired = 0x04;
inline constexpr std::uint8_t kNgInvalid = 0x43;

}  // namespace nodefleet
