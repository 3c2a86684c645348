// The tables of the domain's replicated classes, which every class folder
// and the change pipeline read and write as records: "ZEQ.PeerNode" (the
// nodes), "ZEQ.NetworkInterface" (their interfaces),
// "ZEQ.CommunicationGroup" (groups of interfaces that heartbeat each other)
// and "ZEQ.NORQParameters" (the tuning values of the topology and group
// daemons): their table paths and persistent attributes. The attribute
// tables and their ids are written at build time from the class definitions
// (ZEQ.<class>.def.in in each class's folder, whose <class>_defs.h adds the
// dynamic attributes, actions and class record).
#pragma once

#include <cstdint>

#include "domainmgrd/generated/cg_pers_tables.h"
#include "domainmgrd/generated/netif_pers_tables.h"
#include "domainmgrd/generated/norq_params_pers_tables.h"
#include "domainmgrd/generated/peer_node_pers_tables.h"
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

}  // namespace dmg
