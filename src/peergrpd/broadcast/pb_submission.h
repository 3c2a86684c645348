// The layer's own handling of a member's submitted message (see pbs_submit).
#pragma once

class PBGroup;

// The pending submission counts as broadcast (or is dropped): releases it,
// its retransmission job and its latest sending.
void pbEndPendingSubmission(PBGroup* group);
// Submits the container now, ahead of any waiting one; no submission may be
// pending. What pbs_submit does once the container's turn has come.
int pbSubmitAhead(PBGroup* group, PBContainer* container);
// Submits the waiting submissions in order while none is pending; while the
// group recovers, stops at a metagroup submission, which waits for the end of
// the recovery.
void pbSubmitNextWaiting(PBGroup* group);
// Releases every waiting submission.
void pbDropWaitingSubmissions(PBGroup* group);
// The leader failed: the pending submission and the waiting ones that are
// metagroup messages are released (the metagroup layer asks the new leader
// again); supplicant ones stay, in order, for the end of the recovery.
void pbDropMetagroupSubmissions(PBGroup* group);
