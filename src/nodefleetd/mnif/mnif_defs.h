// The definitions of "ZEQ.MNNetworkInterface": one resource per IP address of
// a managed node. Ids are positions and must equal the class definition
// (ZEQ.MNNetworkInterface.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace nodefleet {

inline constexpr const char* kMNIfClass = "ZEQ.MNNetworkInterface";

enum MNIfAttr { kIfResourceHandle = 0, kIfVariety, kIfName, kIfUniversalId, kIfIPAddress, kIfNodeIDs, kIfPersCount };
enum MNIfDyn { kIfConfigChanged = 0, kIfStatus, kIfDynCount };

extern const RMPersAttrDefs ifPersClassAttrs[1];
extern const RMDynAttrDefs ifDynClassAttrs[3];
extern const RMPersAttrDefs ifPersResAttrs[kIfPersCount];
extern const RMDynAttrDefs ifDynResAttrs[kIfDynCount];
// Required at define (Name, IPAddress) and not allowed (ResourceHandle, Variety).
inline constexpr std::uint8_t kIfRequired = 0x14;
inline constexpr std::uint8_t kIfInvalid = 0x03;

}  // namespace nodefleet
