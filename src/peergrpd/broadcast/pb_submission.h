// The layer's own handling of a member's submitted message (see pbs_submit).
#pragma once

class PBGroup;

// The pending submission counts as broadcast (or is dropped): releases it,
// its retransmission job and its latest sending.
void pbEndPendingSubmission(PBGroup* group);
// Submits the next waiting submission when none is pending.
void pbSubmitNextWaiting(PBGroup* group);
// Releases every waiting submission.
void pbDropWaitingSubmissions(PBGroup* group);
