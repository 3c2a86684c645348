// The job that hands one final result of the messaging library to the pending
// object that follows the message, from the dispatch loop rather than from
// inside the library's callback. It links itself to the object; if the object
// goes first, its destructor deletes the job. Dispatch thread only.
#pragma once

#include "peergrpd/runtime/delayed_job.h"
#include "platform/kz_prm/prm_types.h"

class PBPrmStatus : public DelayedJob {
 public:
  // Due at once; links itself to the object named by the result's handle (a
  // stale handle links nothing and the job does nothing).
  explicit PBPrmStatus(_PrmResult result);
  ~PBPrmStatus() override;
  void main() override;

  _PrmResult prmResult;
};

// The layer's completion handler: traces a failed result and queues a
// PBPrmStatus for every final one (UseCnt 0). Touches no group state.
void pbs_prm_callback(_PrmResult result);
