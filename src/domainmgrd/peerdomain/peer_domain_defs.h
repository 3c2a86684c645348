// The definitions of the class "ZEQ.PeerDomain": its persistent and dynamic
// attributes, class actions and quorum types. Ids are positions and must stay
// those of the class definition file (ZEQ.PeerDomain.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

inline constexpr const char* kPeerDomainClass = "ZEQ.PeerDomain";
inline constexpr const char* kPeerDomainClassTable = "/ZEQ/PeerDomain/Class";
inline constexpr const char* kPeerDomainResourceTable = "/ZEQ/PeerDomain/Resources";

enum PeerDomainPersClassAttr { kPdcVariety = 0, kPdcOnlineDomain = 1, kPdcAvailableQuorumTypes = 2, kPdcCount = 3 };
enum PeerDomainPersResAttr {
  kPdName = 0,
  kPdResourceHandle = 1,
  kPdVariety = 2,
  kPdNORQActiveVersion = 3,
  kPdMixedVersions = 4,
  kPdTSPort = 5,
  kPdGSPort = 6,
  kPdTAVPort = 7,
  kPdResourceClasses = 8,
  kPdQuorumType = 9,
  kPdCount = 10,
};
enum PeerDomainDynClassAttr { kPddResourceDefined = 0, kPddResourceUndefined = 1, kPddConfigChanged = 2, kPddCount = 3 };
enum PeerDomainDynResAttr { kPdrOpState = 0, kPdrConfigChanged = 1, kPdrOpQuorumState = 2, kPdrCount = 3 };

enum PeerDomainAction {
  kActPropagateConfig = 0,
  kActGetConfigDeltas = 1,
  kActInformConfigDeltas = 2,
  kActHarvest = 3,
  kActInitConfig = 4,
  kActRemoveConfig = 5,
  kActStartNode = 6,
  kActTestNetConnectivity = 7,
  kActInformCritRsrc = 8,
  kActCompleteMigration = 9,
  kActResolveOpQuorumTie = 10,
  kActGetDomainState = 11,
  kActSyncConfig = 12,
  kActSetQuorumState = 13,  // handled, without a row of the table
  kActionRows = 13,
};

extern const RMPersAttrDefs persClassAttrs[kPdcCount];
extern const RMPersAttrDefs persResAttrs[kPdCount];
extern const RMDynAttrDefs dynClassAttrs[kPddCount];
extern const RMDynAttrDefs dynResAttrs[kPdrCount];
extern const RMActionDefs classActions[kActionRows];

// Define-request sets over the resource attribute ids (bit n of byte n/8).
extern const std::uint8_t PeerDomainReqdAttrList[2];
extern const std::uint8_t PeerDomainInvAttrList[2];

struct QuorumTypeRow {
  unsigned value;
  const char* name;
};
// The four quorum types, then an end row {0xffff, null}.
extern const QuorumTypeRow availQuorumTypes[5];
int IsQuorumTypeAvailable(unsigned qtype);
// The AvailableQuorumTypes value in one malloc'd block the caller frees with
// free(): an array of four structured data {TypeName, TypeValue}. Null when
// memory runs out.
kz_array_t* BuildAvailQuorumTypeList();

}  // namespace dmg
