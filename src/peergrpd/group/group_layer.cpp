/*
 * Connects group records to the metagroup layer by filling two tables of function pointers, and
 * installs the byte-order converter for supplicant messages. The adapters keep no state: each
 * forwards to the SGroup it is given, which must not be null, and converts arguments or results
 * where the two sides differ. RegisterGroupLayer hands both tables over once they are filled.
 */
#include "peergrpd/group/group_layer.h"

#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/messages/msg_byte_order.h"
#include "peergrpd/metagroup/mg_record_hooks.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
// Any non-zero int becomes gkTRUE, so the group sees only the two Boolean values.
void selfInserted(SGroup* g, int goodness, int leader) {
  g->SelfInsertedCallback(goodness ? gkTRUE : gkFALSE, leader ? gkTRUE : gkFALSE);
}
void insertDone(SGroup* g, unsigned short node) { g->MetaGroupInsertDone(node); }
void deleteDone(SGroup* g, unsigned short node) { g->MetaGroupDeleteDone(node); }
void selfDeleted(SGroup* g) { g->SelfDeletedCallback(); }
void weAreGL(SGroup* g) { g->WeAreGroupLeader(); }
// The argument order is swapped here: the table passes the source first, the group takes the
// container first.
void incoming(SGroup* g, unsigned short source, PBContainer* c) { g->IncomingMessage(c, source); }
void sent(SGroup* g) { g->BroadcastSent(); }
int localSubscribers(SGroup* g) { return g->NumLocalSubscribers(); }
bool persistentSubscriber(SGroup* g) {
  // The walk covers slots, not the subscriber count, because a slot can be empty. The first
  // subscriber with the persistence bit settles the answer.
  for (SVSuppIndex i = 0; i < g->LocalSubscriberSlots(); ++i) {
    SSubscriber* s = g->LocalSubscriberAt(i);
    if (s && (s->GetSubscriptions() & PEER_GRP_SUBSCRIBE_PERSISTENCE)) return true;
  }
  return false;
}
void detach(SGroup* g) { g->DetachMetaGroup(); }
bool amIGL(SGroup* g) { return g->AmIGroupLeader() != 0; }
void nodesNotVoted(SGroup* g) { g->WriteNodesNotVoted(); }
}  // namespace

void RegisterGroupLayer() {
  MGGroupLayerCalls calls;
  calls.SelfInsertedCallback = selfInserted;
  calls.MetaGroupInsertDone = insertDone;
  calls.MetaGroupDeleteDone = deleteDone;
  calls.SelfDeletedCallback = selfDeleted;
  calls.WeAreGroupLeader = weAreGL;
  calls.IncomingMessage = incoming;
  calls.BroadcastSent = sent;
  calls.NumLocalSubscribers = localSubscribers;
  calls.HasPersistentSubscriber = persistentSubscriber;
  MGRegisterGroupLayerCalls(calls);

  MGGroupLayerHooks hooks;
  hooks.detachMetaGroup = detach;
  hooks.amIGroupLeader = amIGL;
  hooks.writeNodesNotVoted = nodesNotVoted;
  MGRecordHooks::SetGroupLayerHooks(hooks);

  // Only the supplicant converter: the other layers keep theirs.
  PBPayloadConverters converters = PBGetPayloadConverters();
  converters.supplicantBroadcastOrMessage = decodeEndian_kSupplicantBroadcastOrMessage;
  PBSetPayloadConverters(converters);
}
