// The definitions of the domain's own resource classes, whose tables live in
// each domain's replicated configuration: "ZEQ.PeerNode" (the nodes),
// "ZEQ.NetworkInterface" (their interfaces), "ZEQ.CommunicationGroup"
// (groups of interfaces that heartbeat each other) and "ZEQ.NORQParameters"
// (the tuning values of the topology and group daemons). Ids are positions
// and must stay those of the class definition files (ZEQ.<class>.def.in in each class's folder).
// register_domain_classes makes them objects of every domain's versioned
// update (before any update is made).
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
enum PeerNodeDynResAttr { kPnrOpState = 0, kPnrConfigChanged, kPnrCritRsrcActive, kPnrCount };
enum { kPndCount = 3, kPnActionCount = 1 };
extern const RMPersAttrDefs peerNodePersClassAttrs[kPncCount];
extern const RMPersAttrDefs peerNodePersResAttrs[kPnCount];
extern const RMDynAttrDefs peerNodeDynClassAttrs[kPndCount];
extern const RMDynAttrDefs peerNodeDynResAttrs[kPnrCount];
extern const RMActionDefs peerNodeClassActions[kPnActionCount];
extern const RMClassDef peerNodeClassDef;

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
enum NetIfDynResAttr { kNirOpState = 0, kNirConfigChanged, kNirCount };
enum { kNicCount = 1, kNidCount = 3, kNiActionCount = 1 };
extern const RMPersAttrDefs netIfPersClassAttrs[kNicCount];
extern const RMPersAttrDefs netIfPersResAttrs[kNiCount];
extern const RMDynAttrDefs netIfDynClassAttrs[kNidCount];
extern const RMDynAttrDefs netIfDynResAttrs[kNirCount];
extern const RMActionDefs netIfClassActions[kNiActionCount];
extern const RMClassDef networkInterfaceClassDef;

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
enum { kCgcCount = 1, kCgdCount = 3, kCgrCount = 1 };
extern const RMPersAttrDefs cgPersClassAttrs[kCgcCount];
extern const RMPersAttrDefs cgPersResAttrs[kCgCount];
extern const RMDynAttrDefs cgDynClassAttrs[kCgdCount];
extern const RMDynAttrDefs cgDynResAttrs[kCgrCount];
extern const RMClassDef communicationGroupClassDef;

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
enum { kNpdCount = 1 };
extern const RMPersAttrDefs norqParamsPersClassAttrs[kNpCount];
extern const RMDynAttrDefs norqParamsDynClassAttrs[kNpdCount];
extern const RMClassDef norqParametersClassDef;

// Registers the four classes as objects 3, 1, 4 and 2 of every domain's
// versioned update (the tie-breaker class registers itself as object 8).
void register_domain_classes();

}  // namespace dmg
