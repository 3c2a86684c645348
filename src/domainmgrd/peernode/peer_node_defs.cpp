#include "domainmgrd/peernode/peer_node_defs.h"

#include "domainmgrd/records/domain_objects.h"
#include "rmcommon/defs/sd_def.h"

namespace dmg {

namespace {

constexpr auto& n = rmcommon::field_name;
const rmcommon::SdDef<2> UpdateNORQVersion_in_ca = {2, {{KZ_UINT64, n("NodeId")}, {KZ_CHAR_PTR, n("Version")}}};

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}

}  // namespace

const RMDynAttrDefs peerNodeDynClassAttrs[kPndCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0x1, V1},
};

const RMDynAttrDefs peerNodeDynResAttrs[kPnrCount] = {
    {"OpState", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
    {"CritRsrcActive", KZ_UINT32, nullptr, TAV_STATE, 0x1, V1},
};

const RMActionDefs peerNodeClassActions[kPnActionCount] = {
    {"UpdateNORQVersion", UpdateNORQVersion_in_ca.get(), nullptr, 0x1, V1},
};

const RMClassDef peerNodeClassDef = {kPeerNodeClass,
                                     0x3d,
                                     {0xf6, 0x03},
                                     {0x01, 0x00},
                                     {0x1f, 0x00},
                                     peerNodePersClassAttrs,
                                     kPncCount,
                                     peerNodePersResAttrs,
                                     kPnCount,
                                     peerNodeDynClassAttrs,
                                     kPndCount,
                                     peerNodeDynResAttrs,
                                     kPnrCount,
                                     peerNodeClassActions,
                                     kPnActionCount,
                                     nullptr,
                                     0};

#undef V1

void register_peer_node_class() { register_domain_class(kObjPeerNode, &peerNodeClassDef); }

}  // namespace dmg
