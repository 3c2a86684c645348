// The definitions of "ZEQ.FleetCtrl", the manager's control settings: one
// resource whose persistent attributes are the server-wide settings. Ids are
// positions and must equal the class definition (ZEQ.FleetCtrl.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace nodefleet {

inline constexpr const char* kFleetCtrlClass = "ZEQ.FleetCtrl";

enum FleetCtrlAttr {
  kFcResourceHandle = 0,
  kFcVariety,
  kFcNodeIDs,
  kFcAddUnrecognizedNodes,
  kFcRemoteShell,
  kFcClusterTM,
  kFcClusterSNum,
  kFcSetupRemoteShell,
  kFcRegSyncDelay,
  kFcMigrationInfo,
  kFcFrequency,
  kFcSensitivity,
  kFcPowerStatusMode,
  kFcHAMode,
  kFcSetupKRB5,
  kFcRemoteCopyCmd,
  kFcDeviceStatusFrequency,
  kFcDeviceStatusSensitivity,
  kFcPersResAttrCount,
};

inline constexpr unsigned kFcDynResAttrCount = 1;  // ConfigChanged

inline constexpr const char* kDefRemoteShell = "/usr/bin/ssh";
inline constexpr const char* kDefRemoteCopyCmd = "/usr/bin/scp";
inline constexpr const char* kDefClusterTM = "4711-220";

extern const RMPersAttrDefs fcPersClassAttrs[1];
extern const RMDynAttrDefs fcDynClassAttrs[3];
extern const RMPersAttrDefs fcPersResAttrs[kFcPersResAttrCount];
extern const RMDynAttrDefs fcDynResAttrs[kFcDynResAttrCount];

}  // namespace nodefleet
