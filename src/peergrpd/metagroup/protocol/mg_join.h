// Joining a group's metagroup: the lookup at the name server that names the
// group's leader (GL), the insert request to that GL, the retry of joins that
// get no answer, and the reports that tell the name server who leads a group.
//
// All of this runs on the dispatch thread. Group records stay owned by the
// metagroup layer; the group layer's record (SGroup) stays the group layer's.
#pragma once

#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

class MGGroup;
class MGNodeInfo;
class SGroup;

// Joins (or re-joins) the named group's metagroup for a local provider or
// subscriber. The outcome reaches sGroup later through SelfInsertedCallback.
// Returns the metagroup record (owned by the layer), or null when no record
// or job could be made. A second group-layer record for a group, an invalid
// kind or a provider join of the name-server group stops the daemon.
MGGroup* MGInsertSelf(const char* name, ELookup lookup, SGroup* sGroup);
// Asks the name server for the group's id and GL and arms the join retry.
void my_ns_lookup(MGGroup* group, ELookup lookup);
// The name server's answer to a lookup; ignored unless one is outstanding and
// this node has not yet been taken into the group. May release the record
// (a failed, non-persistent subscriber lookup).
void MGLookupCallback(MGGroup* group, unsigned short gl, int successFlag);
// Repeats every unanswered lookup, in the order of the list of all groups.
void MGReissueNSLookup();
// Reports this node as the group's GL and records sequenceNum as last reported.
void my_ns_update(MGGroup* group, SequenceNum sequenceNum);
// Appends a member record for nodeId, enters it in the node index and
// announces it to the broadcast layer; null (traced) when the node number is
// out of range or the node is already a member.
MGNodeInfo* MGCreateMGNodeInfo(MGGroup* group, NodeId nodeId);
// Registers the group with the broadcast layer, once.
MGGroup* my_pbs_create_group(MGGroup* group);
