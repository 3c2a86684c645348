// The definitions of the class "ZEQ.PeerDomain": its attribute and action
// tables and their ids (written at build time from ZEQ.PeerDomain.def.in),
// its define-request sets and quorum types.
#pragma once

#include "domainmgrd/generated/peer_domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

inline constexpr const char* kPeerDomainClass = "ZEQ.PeerDomain";
inline constexpr const char* kPeerDomainClassTable = "/ZEQ/PeerDomain/Class";
inline constexpr const char* kPeerDomainResourceTable = "/ZEQ/PeerDomain/Resources";

// The action the manager handles without a row of the table.
enum { kActSetQuorumState = kActionRows };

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
