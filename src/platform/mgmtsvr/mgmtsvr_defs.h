// The class "ZEQ.ManagementServer" as the framework sees it: its attribute
// tables (ids are positions, as in ZEQ.ManagementServer.def.in, which a test
// holds equal) and the class definition built from them.
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace mgmtsvr {

inline constexpr const char* kManagerName = "ZEQ.MgmtSvr";
inline constexpr const char* kClassName = "ZEQ.ManagementServer";
// The manager type the server's node fleet manager selects its nodes' records by.
inline constexpr const char* kManagerType = "DVX";

enum PersAttr {
  kAttrName = 0,
  kAttrResourceHandle = 1,
  kAttrHostname = 2,
  kAttrManagerType = 3,
  kAttrVariety = 4,
  kAttrNodeIDs = 5,
  kAttrMgmtSvrNodeID = 6,
  kPersResAttrCount = 7,
};
inline constexpr unsigned kPersClassAttrCount = 1, kDynClassAttrCount = 3, kDynResAttrCount = 1;

extern const RMPersAttrDefs persClassAttrs[kPersClassAttrCount];
extern const RMPersAttrDefs persResAttrs[kPersResAttrCount];
extern const RMDynAttrDefs dynClassAttrs[kDynClassAttrCount];
extern const RMDynAttrDefs dynResAttrs[kDynResAttrCount];
extern const RMClassDef classDef;

}  // namespace mgmtsvr
