// The replicated objects of a peer domain's versioned update: the tables of
// the domain's classes (type 255, by their definitions) and two files (type
// 1): 1 "ZEQ.NetworkInterface", 2 "ZEQ.NORQParameters", 3 "ZEQ.PeerNode",
// 4 "ZEQ.CommunicationGroup", 6 "<var>/%1$s/cfg/machine.lst",
// 7 "<var>/%1$s/cfg/norq.params" (%1$s the domain's id), 8 "ZEQ.TieBreaker". A class object is
// part of the update once its class has registered its definition; the
// files always are. Registration happens at start-up, before any update.
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

enum DomainObjectId : std::uint32_t {
  kObjNetworkInterface = 1,
  kObjNORQParameters = 2,
  kObjPeerNode = 3,
  kObjCommunicationGroup = 4,
  kObjMachineList = 6,
  kObjNORQParams = 7,
  kObjTieBreaker = 8,
};

void register_domain_class(std::uint32_t objId, const RMClassDef* def);
const RMVuObject* domain_vu_objects();
unsigned domain_vu_object_count();

}  // namespace dmg
