// The group leader's (GL's) broadcasts through the metagroup layer, the
// wrappers around the broadcast layer's sending operations, and the parking
// of a group-layer broadcast while a metagroup protocol runs.
//
// All of this runs on the dispatch thread. MGBcast and my_pbs_broadcast leave
// the caller's reference on the container alone; the *_and_free wrappers
// release it after handing the container to the broadcast layer.
#pragma once

#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/runtime/sequence_num.h"

class DelayedSupplicantBroadcast;
class MGGroup;
class PBContainer;

// The parked record and its container exist.
bool sanityCheck(DelayedSupplicantBroadcast* d);

// Broadcasts now when this node may run a protocol, else parks the broadcast
// (taking a reference) until the scheduler sends it. The group layer may send
// its next broadcast only after BroadcastSent for this one; a second parked
// broadcast or one after this node's own delete stops the daemon.
void MGBcast(MGGroup* group, PBContainer* message, EPBAckFlag ackFlag, EPBMessageType pbMsgType);
// pbs_broadcast, and a report to the name server about every 20001 broadcasts.
void my_pbs_broadcast(MGGroup* group, PBContainer* container, EPBAckFlag ackFlag);
void pbs_broadcast_and_free(MGGroup* group, PBContainer* container, EPBAckFlag ackFlag);
void pbs_send_and_free(MGGroup* group, unsigned short destination, PBContainer* container);
void pbs_submit_and_free(MGGroup* group, PBContainer* container);
// supplicantAckedProtocol for kAckRequired and kResponseRequired, else supplicantProtocol.
void setProtocolTypeBasedOnAckFlag(MGGroup* group, unsigned char ackFlag);
// True when the GL owes the name server a report: at least 20001 broadcasts,
// counted around the sequence-number ring, since the last one.
bool MGUpdateDue(SequenceNum sequenceNum, SequenceNum lastReported);
