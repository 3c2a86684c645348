// The layer's own handling of a member's submitted message (see pbs_submit).
#pragma once

class MGGroup;

// The pending submission counts as broadcast (or is dropped): releases it,
// its retransmission job and its latest sending.
void pbEndPendingSubmission(MGGroup* group);
// Submits the next waiting submission when none is pending.
void pbSubmitNextWaiting(MGGroup* group);
// Releases every waiting submission.
void pbDropWaitingSubmissions(MGGroup* group);
