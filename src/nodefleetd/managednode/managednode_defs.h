// The definitions of "ZEQ.ManagedNode": one resource per node this
// management server manages. Ids are positions (the ids 0 to 50 that a node's
// SyncData report carries too) and must equal the class definition
// (ZEQ.ManagedNode.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace nodefleet {

inline constexpr const char* kManagedNodeClass = "ZEQ.ManagedNode";

enum ManagedNodeAttr {
  kMnResourceHandle = 0,
  kMnVariety,
  kMnHostname,
  kMnInstallAdapterMacaddr,
  kMnHWType,
  kMnHWModel,
  kMnHWSerialNum,
  kMnLParID,
  kMnName,
  kMnConsolePortNum,
  kMnConsoleServerName,
  kMnHWControlPoint,
  kMnHWControlNodeId,
  kMnInstallOSName,
  kMnInstallDistributionVersion,
  kMnInstallDistributionName,
  kMnInstallKernelVersion,
  kMnInstallDiskType,
  kMnInstallDisk,
  kMnInstallMethod,
  kMnUniversalId,
  kMnConsoleMethod,
  kMnConsoleServerNumber,
  kMnPowerMethod,
  kMnNodeIDs,
  kMnLastCFMUpdateTime,
  kMnAllowManageRequest,
  kMnManagementServer,
  kMnInstallPkgArchitecture,
  kMnInstallDVXVersion,
  kMnInstallAdapterType,
  kMnInstallAdapterSpeed,
  kMnInstallAdapterDuplex,
  kMnMode,
  kMnDVXVersion,
  kMnUpdatenodeFailed,
  kMnUserComment,
  kMnConsoleSerialDevice,
  kMnInstallServer,
  kMnInstallTemplate,
  kMnInstallAdapterGateway,
  kMnInstallAdapterNetmask,
  kMnControlFlag,
  kMnConsoleSerialSpeed,
  kMnConnectivityIPAddrs,
  kMnStorageFacilityImageID,
  kMnInstallAdapterName,
  kMnInstallServiceLevel,
  kMnUUID,
  kMnFWSvcProc,
  kMnFWSysBIOS,
  kMnPersCount,
};
enum ManagedNodeDyn {
  kMnConfigChanged = 0,
  kMnStatus,
  kMnPowerStatus,
  kMnChangedAttributes,
  kMnInstallStatus,
  kMnDynCount
};

extern const RMPersAttrDefs mnPersClassAttrs[1];
extern const RMDynAttrDefs mnDynClassAttrs[3];
extern const RMPersAttrDefs mnPersResAttrs[kMnPersCount];
extern const RMDynAttrDefs mnDynResAttrs[kMnDynCount];

// Not allowed at define: ResourceHandle, Variety, Name. Required: Hostname.
inline bool mn_invalid_for_define(int id) { return id == kMnResourceHandle || id == kMnVariety || id == kMnName; }
inline bool mn_required_for_define(int id) { return id == kMnHostname; }

}  // namespace nodefleet
