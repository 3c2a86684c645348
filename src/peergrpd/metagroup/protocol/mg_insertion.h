// Two-phase insertion of daemons into a metagroup, and the group leader's
// (GL's) scheduler that runs one metagroup protocol at a time: deletions
// first, then insertions, then one parked group-layer broadcast.
//
// All of this runs on the dispatch thread; containers handed in stay the
// caller's.
#pragma once

class MGGroup;
class PBContainer;

// GL: queues the insert request of node `source`.
void MGIncomingkInsertRequest(MGGroup* group, unsigned short source, PBContainer* message);
// This node may start a metagroup protocol or broadcast now: always for the
// name-server group; otherwise when idle, not recovering and GL.
int amIReadyToRunAProtocol(MGGroup* group);
// GL: starts the next queued protocol, if any.
void doOutstandingProtocols(MGGroup* group);
// GL: broadcasts phase 1 for the queued nodes.
void MGInsertAllP1(MGGroup* group);
// Member: applies a phase-1 broadcast.
void MGApplyInsertP1ToGroup(MGGroup* group, PBContainer* message);
// Commits the members added by phase 1 (clears removeOnAbort, tells the group layer).
void MGCommitInsertP1(MGGroup* group);
// GL: broadcasts the commit.
void MGSendCommitToAll(MGGroup* group);
// Member: a commit broadcast arrived.
void MGIncomingkInsertCommit(MGGroup* group, PBContainer* message);
// Member: a new GL that was itself a new member kills the insertion.
void MGIncomingkInsertAbortMG(MGGroup* group, PBContainer* message);
// A member refused phase 1: start over, or commit anyway on a stable group.
void MGNackInsertP1(MGGroup* group);
// Name-server group only: removes the members an aborted phase 1 added.
void MGAbortInsertP1(MGGroup* group);
// Traces the member and insertion lists; answers amIGL().
int dumpListsAndCheckIfIAmGl(MGGroup* group);
