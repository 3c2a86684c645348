// The connected client's requests that make members: join and subscribe.
#include <memory>

#include "peergrpd/client/client_topology.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocols/subscriber_member.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

// Turns a client's join and subscribe requests into member objects tied to this client. Both
// handlers refuse until the init message has been handled, then check the token's slot, look the
// group up by name and construct the member with the result, which may be null. False means that
// no member was constructed.
bool SLocalSupplicant::HandleJoinMessage(int provToken, unsigned short provInst, SMemberName* provName,
                                         SGroupAttributes* gAttributes, SSuppContainer* container) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "In HandleJoinMessage without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return false;
  }
  if (!CheckMemberSlot(provToken)) return false;
  std::unique_ptr<SGroupName> name(gAttributes->GetGroupName());
  SGroup* group = SSuppControl::gSSuppControl ? SSuppControl::gSSuppControl->FindGroup(*name) : nullptr;
  // Only the low byte of each version is passed on: 300 (0x12C) would arrive as 44 (0x2C). The
  // local name serves just the lookup and is freed on return.
  new SProvider(provToken, provName, gMyNodeId.getNodeNum(), this, provInst,
                static_cast<std::uint8_t>(suppVersion & 0xFF), static_cast<std::uint8_t>(ourSuppVersion & 0xFF),
                container, gAttributes, group, gkTRUE);
  return true;
}

bool SLocalSupplicant::HandleSubscribeMessage(int subToken, std::uint32_t subRequest, SMemberName* subName,
                                              SGroupName* gName, SSuppContainer* container) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "In HandleSubscribeMessage without having received the init message!" << endl;
    return false;
  }
  if (!CheckMemberSlot(subToken)) return false;
  SGroup* group = SSuppControl::gSSuppControl ? SSuppControl::gSSuppControl->FindGroup(*gName) : nullptr;
  // The bit in sock_ctrl keeps the adapter packets from being repeated: a second such
  // subscription, or one from a client that asked for them at init, sends none.
  if ((subRequest & PEER_GRP_SUBSCRIBE_ADAPTER_INFO) && !(sock_ctrl & PEER_GRP_ENABLE_ADAPTER_INFO)) {
    sock_ctrl |= PEER_GRP_ENABLE_ADAPTER_INFO;
    SendAdapterInfoPackets(this);
  }
  auto* sub = new SSubscriberMember(subToken, subName, gMyNodeId.getNodeNum(), this, subRequest, container, gName,
                                    group);
  // A subscriber not in good standing after construction is deleted here, and the answer is still
  // true.
  if (!sub->InGoodStanding()) delete sub;
  return true;
}
