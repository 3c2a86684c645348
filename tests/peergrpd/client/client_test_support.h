// What in-process tests of the client layer share: the client registry a
// client enters when it is made, and a bounded run of the jobs that are due.
#pragma once

#include "peergrpd/client/supp_control.h"
#include "peergrpd/runtime/delayed_job.h"

namespace clienttest {

inline SSuppControl* Registry() {
  if (!SSuppControl::gSSuppControl) SSuppControl::gSSuppControl = new SSuppControl();
  return SSuppControl::gSSuppControl;
}

// Runs the jobs that are due, a bounded number of rounds.
inline void RunDueJobs() {
  for (int i = 0; i < 8 && (DelayedJob::LowQueue().size() > 0 || DelayedJob::HighQueue().size() > 0); ++i)
    DelayedJob::dispatchAll();
}

}  // namespace clienttest
