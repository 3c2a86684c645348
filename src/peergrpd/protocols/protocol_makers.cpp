/*
 * Fills a table of small factory functions and hands it over, so that code holding the table can
 * create protocols without including their class headers. One entry builds a protocol from a
 * received message kind; the others each build a particular protocol from local arguments. The
 * factories capture nothing and allocate with new, so whoever calls one takes charge of the
 * result. The group subscription entry can also return null, when its protocol was finished before
 * the call returned.
 */
#include "peergrpd/protocols/protocol_makers.h"

#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocols/announcement_protocol.h"
#include "peergrpd/protocols/attr_reflect_protocols.h"
#include "peergrpd/protocols/expel_protocol.h"
#include "peergrpd/protocols/failure_protocol.h"
#include "peergrpd/protocols/join_protocol.h"
#include "peergrpd/protocols/leave_protocol.h"
#include "peergrpd/protocols/subscribe_protocol.h"
#include "peergrpd/protocols/value_protocols.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {

// Picks the class for a protocol that arrives by message, knowing nothing but its kind and group.
// Failure leave and cast out share one class here. A kind with no case gives null, so callers must
// check the result; subscriptions have no case because they are never broadcast.
SVProtocol* receiving(int kind, SGroup* group) {
  switch (kind) {
    case PEER_GRP_JOIN: return new SJoinProtocolImpl(group);
    case PEER_GRP_FAILURE_LEAVE:
    case PEER_GRP_CAST_OUT: return new SFailureProtocolImpl(group);
    case PEER_GRP_LEAVE: return new SLeaveProtocolImpl(group);
    case PEER_GRP_EXPEL: return new SExpelProtocol(group);
    case PEER_GRP_STATE_VALUE_CHANGE: return new SStateProtocol(group);
    case PEER_GRP_PROVIDER_MESSAGE: return new SPBMProtocol(group);
    case PEER_GRP_SOURCE_STATE_REFLECTION: return new SReflectionProtocolImpl(group);
    case PEER_GRP_GROUP_ATTRIBUTE_CHANGE: return new SChangeAttrProtocol(group);
    case PEER_GRP_RESPONSIVENESS: return new SAnnouncementProtocolImpl(SVProtocol::kProtResponsiveness, group);
    default: return nullptr;
  }
}

}  // namespace

// Each lambda names the base class as its return type, so the conversion from the concrete class
// happens here, where both are fully declared.
void RegisterGroupProtocols() {
  GroupProtocolMakers m;
  m.timeLimitAnnouncement = [](SGroup* g) -> SAnnouncementProtocol* { return new SAnnouncementProtocolImpl(g, nullptr); };
  m.responsivenessAnnouncement = [](int rc, SGroup* g, SProvider* p) -> SAnnouncementProtocol* {
    return new SAnnouncementProtocolImpl(rc, g, p);
  };
  m.remoteJoin = [](SProvider* p, SGroup* g, Boolean hand) -> SJoinProtocol* { return new SJoinProtocolImpl(p, g, hand); };
  m.localJoin = [](SProvider* p, SGroup* g, SGroupAttributes* a, SSuppContainer* r) -> SJoinProtocol* {
    return new SJoinProtocolImpl(p, g, a, r);
  };
  m.memberJoin = [](SGroup* g, SProvider* proposer, SProvider* joiner) -> SJoinProtocol* {
    return new SJoinProtocolImpl(g, proposer, joiner);
  };
  m.failure = [](SVProtocol::ESuppFailureReasons why, SProvider* p, SGroup* g) -> SFailureProtocol* {
    return new SFailureProtocolImpl(why, p, g);
  };
  m.leaveRequest = [](const SProtocolToken& t, unsigned short ph, unsigned short tl, unsigned int code) -> SLeaveProtocol* {
    return new SLeaveProtocolImpl(t, ph, tl, code, nullptr);
  };
  m.expelRequest = [](const SProtocolToken& t, unsigned short ph, unsigned short tl, unsigned short dp, int n,
                      SProviderId* ids, STSuppNames* flag) -> SVProtocol* {
    return new SExpelProtocol(t, ph, tl, dp, n, ids, flag, nullptr);
  };
  m.stateRequest = [](const SProtocolToken& t, unsigned short ph, unsigned short tl, SStateValue* v) -> SVProtocol* {
    return new SStateProtocol(t, ph, tl, v, nullptr);
  };
  m.pbmRequest = [](const SProtocolToken& t, unsigned short ph, unsigned short tl, SProviderMessage* v) -> SVProtocol* {
    return new SPBMProtocol(t, ph, tl, v, nullptr);
  };
  m.changeAttrRequest = [](const SProtocolToken& t, unsigned short ph, unsigned short tl, Boolean valid,
                           SGroupAttributes* a) -> SVProtocol* { return new SChangeAttrProtocol(t, ph, tl, valid, a, nullptr); };
  m.reflection = [](SGroup* target, SGroup* source, SVSuppMember* p, SStateValue* v) -> SReflectionProtocol* {
    return new SReflectionProtocolImpl(target, source, p, v);
  };
  // A null return is not a failure: the target group has already been told the outcome, through
  // YourSubscriptionIsFinished, from inside the constructor.
  m.groupSubscription = [](SGroup* target, SGroup* source, SGroupName* name, SVSuppMember* p) -> SSubscribeProtocol* {
    // A target group's own subscription has no subscriber to delete it once
    // the source group answered at once.
    auto* protocol = new SSubscribeProtocolImpl(target, source, name, p);
    // A protocol that the source's queue still holds must survive this test, since the queue will
    // run it and delete it later.
    if (protocol->SettledUnowned()) {
      delete protocol;
      return nullptr;
    }
    return protocol;
  };
  m.receiving = receiving;
  SetGroupProtocolMakers(m);
}
