// Members leaving a metagroup: after a crash, of their own accord, or by the
// kill-off of a group whose insertion lost its GL; erasing and re-initialising
// a group. The GL failover that follows a lost GL is in mg_failover.h.
//
// All of this runs on the dispatch thread; containers handed in stay the
// caller's. MGEraseGroup without reinsertion destroys the record.
#pragma once

class MGGroup;
class MGNodeInfo;
class PBContainer;

// Removes a failed node from every group (and from every pending insertion).
void MGDealWithCrashedNode(unsigned short nodeNum);
// Removes one member record; TRUE when it was the GL.
int deleteNodeFromNodeInfoList(MGGroup* group, MGNodeInfo* mgNodeInfo);
// Empties the group; with performLookup set, looks it up again.
void reinitializeGroup(MGGroup* group, int performLookup);
// Tells the name server and re-initialises; without reinsertGroup also tells
// the group layer (SelfDeletedCallback) and destroys the record.
void MGEraseGroup(MGGroup* group, int reinsertGroup);
// GL: broadcasts the deletion list.
void MGDeleteProtocol(MGGroup* group);
// GL: queues the voluntary delete of member `source` (this node itself, with
// no message, when the GL leaves); a non-member is only told it is done.
void MGIncomingkDeleteRequest(MGGroup* group, unsigned short source, PBContainer* message);
// Submits this node's own delete request (handles it directly as GL).
void MGExecuteVoluntaryDelete(MGGroup* group);
// Member: applies a delete broadcast.
void MGApplyDeleteToGroup(MGGroup* group, PBContainer* message);
// GL: the acknowledged delete is complete; TRUE when this node deleted itself.
int MGRemoveVoluntaryDeleteNodes(MGGroup* group);
// Removal predicate of MGRemoveVoluntaryDeleteNodes.
int removeAbortAndSendDeleteDone(void* nodeInfo);
// Leaving node: the GL says it is done; accepted only from the GL.
void MGIncomingkDeleteDone(MGGroup* group, unsigned short source, PBContainer* message);
// Not offered: traces "Not implemented".
void MGDeleteInNs(MGGroup* group);
// Unregisters the group from the broadcast layer, once.
MGGroup* my_pbs_delete_group(MGGroup* group);
