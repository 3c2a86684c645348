#include "domainmgrd/peernode/peer_node_defs.h"

#include "domainmgrd/records/domain_objects.h"

namespace dmg {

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

void register_peer_node_class() { register_domain_class(kObjPeerNode, &peerNodeClassDef); }

}  // namespace dmg
