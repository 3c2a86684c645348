// The reliable group broadcast layer of the group daemon: what the layers
// above it (metagroups, name server, groups) call.
//
// Everything runs on the dispatch thread. Containers passed in stay the
// caller's: the layer takes a reference of its own for whatever it keeps.
// Group records stay the caller's too; the layer keeps its state in the
// record's broadcast fields and releases it in pbs_delete_group (or when the
// record is destroyed). Results reach the upper layers through the up-calls
// registered in pb_upcalls.h, never from inside a messaging-library call.
#pragma once

#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

class PBGroup;
class MGNodeInfo;
class PBContainer;

// Where a broadcast goes (pbs_broadcast_to).
enum EPBToWhom { kToAllNodes = 0, kToMissingACKs = 1, kToUnsyncedNodes = 2 };

// Delivery kinds of the metagroup layer's send.
enum EPBReliability { kReliable = 0, kBestEffort = 1 };

// ---- start-up ----
// Starts the layer once, before any other call, with the grovel group: opens
// the messaging library on "COHORTD_PRM_SOCK", serves its socket from the
// dispatch loop and arms the library's redrive timer. Failures stop the daemon.
int pbs_init(PBGroup* grovel_group);
// True once pbs_init has run; the layer is then up for the daemon's life.
bool pbs_started();
// Undoes pbs_init and the domains since, for a process that starts the layer
// again (tests, fuzzing): the pending point-to-point messages, the read
// socket, the re-drive timer, the spare container and the domain registry
// go. The groups are their holders' and must have been released before.
void pbs_shutdown();

// ---- domains and group registration ----
// This daemon founds domain domain_id as its name server and leads the name-server group.
int pbs_form_domain(PBGroup* NS_meta_group, NodeId domain_id);
// Joins the domain of the name server's insert broadcast msg_container (kept in the cache, acknowledged).
int pbs_join_domain(PBGroup* NS_meta_group, PBContainer* msg_container);
// A take-over: messages under both ids reach the groups until the clean-up; ack_this,
// when given, is the take-over broadcast to count and acknowledge.
int pbs_new_domain_ID(NodeId old_domain, NodeId new_domain, PBContainer* ack_this);
// Drops every id but keep_this_one and the wildcard.
int pbs_cleanup_domain_IDs(NodeId keep_this_one);
// This daemon leaves its domain; only the grovel group stays registered.
int pbs_reinit();
// Registers the group under its currentGroupToken in the current domain; the
// record's member list must be filled and its back pointers set.
int pbs_create_group(PBGroup* group);
// The group registered under that number in the current domain, or null: a
// number another record holds cannot be registered again until it is freed.
PBGroup* pbs_registered_group(std::uint16_t groupNum);
// A received message's group number names the name-server group: number 0
// while the first domain entry has a slot, or a number whose slot in that
// entry holds the name-server group. Its payload is the name server's to
// convert, whatever its kind.
bool pbIsNameServerGroupNumber(unsigned int groupNum);
// Releases everything the layer holds for the group and unregisters it.
int pbs_delete_group(PBGroup* group);
// A member record was appended to the group's member list.
int pbs_new_node(PBGroup* group, MGNodeInfo* node);

// ---- sending ----
// Broadcast by the group leader; the assigned number comes back in assigned_sequence_num.
int pbs_broadcast(PBGroup* group, PBContainer* container, EPBAckFlag ackflag,
                  SequenceNum& assigned_sequence_num);
// Multicasts the container to the members chosen by toWhom; returns how many were chosen.
int pbs_broadcast_to(PBGroup* group, PBContainer* container, const char* sent, EPBToWhom toWhom);
// Point-to-point MG-MSG or SUPP-MSG to another node of the group.
int pbs_send(PBGroup* group, unsigned short destination, PBContainer* container);
// Submission to the group leader, resent until the leader's broadcast answers it.
int pbs_submit(PBGroup* group, PBContainer* container);
// Sticky submission: kept and resent to the leader after every recovery until cancelled.
int pbs_sticky_submit(PBGroup* group, PBContainer* container, int internal_call);
// Withdraws a sticky submission (the queue's reference is released); unknown ones are ignored.
int pbs_cancel_sticky_submit(PBGroup* group, PBContainer* container);
// The leader abandons its outstanding broadcast (no up-call follows).
int pbs_cancel_broadcast(PBGroup* group);
// The name-server group takes back its last received broadcast.
int pbs_unget(PBGroup* nsmg);

// ---- membership changes and recovery ----
// A member leaves (failed or removed); it is still in the member list during the call.
int pbs_node_down(PBGroup* group, MGNodeInfo* node);
// A presumed-down member of the name-server group came back.
int pbs_node_undown(PBGroup* nsmg, MGNodeInfo* node);
// The leader of a group that is not recovering is lost.
int pbs_GL_down(PBGroup* group, MGNodeInfo* GL_node);
// Ends the group's recovery here; a member resubmits its pending and sticky messages.
int pbs_recovered(PBGroup* group);
// The leader starts its recovery of the group over.
int pbs_recovered__NOT(PBGroup* mg);
// The leader's low-water mark: the lowest high-water mark known of any member.
void pbs_recalc_group_LWM(PBGroup* mg);

// ---- acknowledgements and control messages ----
// Acknowledges the received broadcast to the leader after latency ms (never later than asked before).
int pbs_lazy_ack(PBGroup* group, PBContainer* container, unsigned int latency);
// Counts a member's answer to the leader's pending broadcast (mh null: an implied answer).
void pbs_deal_with_acks(PBGroup* mg, MGNodeInfo* nodeInfo, const PBMessageHeader* mh);
// Refuses a received message to its sender (never a NACK or ACK, except kPBImBacklevel).
int pbs_NACK_this(unsigned short node, PBContainer* container, EPBNackReasonCodes reason);
// Sends a sequence-list message (GIME, PING, PING-RSP, RECOVER, ARQ) listing the future cache.
int pbs_send_ARQ(PBGroup* group, unsigned short node, EPBMessageType msgType);

// ---- receive path ----
// Reads and handles at most one message from the library.
void pbs_inhale_input_message();
// Non-zero when the container was taken over, 0 when the caller may reuse it.
int pbs_process_input_message(unsigned short node, PBContainer* container);
// The water-mark bookkeeping every message from a member feeds.
void pbs_grok_sequence_numbers(PBGroup* mg, MGNodeInfo* nodeInfo, PBContainer* container,
                               int heIsTheGL);
// Adopts the code level a back-level NACK asks for, where the domain allows it.
void pbs_change_domain_level(unsigned short node, int newLevel);

// Fills the header of container from group; leaveSeqNumAlone keeps its number.
PBMessageHeader pbBuildMessageHeader(PBGroup* group, PBContainer* container, int leaveSeqNumAlone);

// ---- status ----
// Every group's water marks, acknowledgement state and members, at level 0x10.
void pbs_status();
