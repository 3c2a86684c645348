// The tables of the domain's replicated classes, which every class folder
// and the change pipeline read and write as records: "ZEQ.PeerNode" (the
// nodes), "ZEQ.NetworkInterface" (their interfaces),
// "ZEQ.CommunicationGroup" (groups of interfaces that heartbeat each other)
// and "ZEQ.NORQParameters" (the tuning values of the topology and group
// daemons): their table paths and persistent attributes. Ids are positions
// and must stay those of the class definition files (ZEQ.<class>.def.in in
// each class's folder, whose <class>_defs.h adds the dynamic attributes,
// actions and class record).
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

inline constexpr const char* kPeerNodeClass = "ZEQ.PeerNode";
inline constexpr const char* kNetworkInterfaceClass = "ZEQ.NetworkInterface";
inline constexpr const char* kCommunicationGroupClass = "ZEQ.CommunicationGroup";
inline constexpr const char* kNORQParametersClass = "ZEQ.NORQParameters";
inline constexpr const char* kTieBreakerClass = "ZEQ.TieBreaker";

inline constexpr const char* kPeerNodeTable = "/ZEQ/PeerNode/Resources";
inline constexpr const char* kPeerNodeClassTable = "/ZEQ/PeerNode/Class";
inline constexpr const char* kNetIfTable = "/ZEQ/NetworkInterface/Resources";
inline constexpr const char* kNetIfClassTable = "/ZEQ/NetworkInterface/Class";
inline constexpr const char* kCGTable = "/ZEQ/CommunicationGroup/Resources";
inline constexpr const char* kCGClassTable = "/ZEQ/CommunicationGroup/Class";
inline constexpr const char* kNORQParamsClassTable = "/ZEQ/NORQParameters/Class";

// ---- ZEQ.PeerNode
enum PeerNodePersClassAttr {
  kPncVariety = 0,
  kPncMaxNodeNumAllocated,
  kPncLastNodeNumAssigned,
  kPncCommittedNORQVersion,
  kPncActiveVersionChanging,
  kPncOpQuorumOverride,
  kPncCritRsrcProtMethod,
  kPncOpQuorumTieBreaker,
  kPncQuorumType,
  kPncQuorumGroupName,
  kPncCount
};
enum PeerNodePersResAttr {
  kPnName = 0,
  kPnResourceHandle,
  kPnVariety,
  kPnNodeList,
  kPnNodeIDs,
  kPnNORQVersion,
  kPnClassVersions,
  kPnPublicKey,
  kPnNodeNames,
  kPnCritRsrcProtMethod,
  kPnCount
};
extern const RMPersAttrDefs peerNodePersClassAttrs[kPncCount];
extern const RMPersAttrDefs peerNodePersResAttrs[kPnCount];

// ---- ZEQ.NetworkInterface
enum NetIfPersResAttr {
  kNiResourceHandle = 0,
  kNiName,
  kNiVariety,
  kNiNodeIDs,
  kNiDeviceName,
  kNiIPAddress,
  kNiSubnetMask,
  kNiSubnet,
  kNiCommGroup,
  kNiHeartbeatActive,
  kNiAliases,
  kNiDstAddress,
  kNiDeviceSubType,
  kNiLogicalID,
  kNiNetworkID,
  kNiCount
};
enum { kNicCount = 1 };
extern const RMPersAttrDefs netIfPersClassAttrs[kNicCount];
extern const RMPersAttrDefs netIfPersResAttrs[kNiCount];

// ---- ZEQ.CommunicationGroup
enum CGPersResAttr {
  kCgName = 0,
  kCgResourceHandle,
  kCgVariety,
  kCgSensitivity,
  kCgPeriod,
  kCgUseBroadcast,
  kCgUseSourceRouting,
  kCgNIMPathName,
  kCgNIMParameters,
  kCgPriority,
  kCgCount
};
enum { kCgcCount = 1 };
extern const RMPersAttrDefs cgPersClassAttrs[kCgcCount];
extern const RMPersAttrDefs cgPersResAttrs[kCgCount];

// ---- ZEQ.NORQParameters
enum NORQParamsPersClassAttr {
  kNpVariety = 0,
  kNpTSLogSize,
  kNpTSFixedPriority,
  kNpTSPinnedRegions,
  kNpGSLogSize,
  kNpGSMaxDirSize,
  kNpCount
};
extern const RMPersAttrDefs norqParamsPersClassAttrs[kNpCount];

}  // namespace dmg
