// The definitions of class "ZEQ.LparCmd" as the partition command manager
// gives them to the framework (ids are positions); they agree with the class
// definition file ZEQ.LparCmd.def.in beside them (a test holds them together).
// The class has no resources: its three class actions do its work.
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace partop {

inline constexpr const char* kLparCmdClass = "ZEQ.LparCmd";
inline constexpr const char* kClassTablePath = "/ZEQ/LparCmd/Class";

enum : int { kClassVariety = 0, kClassInformation = 1, kPersClassAttrCount = 2 };
enum : int { kDynConfigChanged = 0, kDynClassAttrCount = 1 };
enum : int { kActionQueryPartition = 0, kActionDLParCommand = 1, kActionRemoteCommand = 2, kClassActionCount = 3 };

extern const RMPersAttrDefs persClassAttrs[kPersClassAttrCount];
extern const RMDynAttrDefs dynClassAttrs[kDynClassAttrCount];
extern const RMActionDefs classActions[kClassActionCount];

// Result codes of the actions' Rc and CmdRc fields.
enum : int {
  kRcOk = 0,
  kRcEndOfList = 1001,
  kRcRemoteFailed = 1002,
  kRcInvalid = 1021,
  kRcInactive = 1022,
  kRcPartitionError = 1023,
  kRcIllegal = 1042,
  kRcNoMemory = 1125,
  kRcUnsupported = 1126,
  kRcNoResult = 1140,
  kRcCommandFailed = 1141,
};

}  // namespace partop
