#include "peergrpd/daemon/run_directory.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "peergrpd/daemon/env_numbers.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/sched_pri.h"
#include "peergrpd/runtime/trace_stream.h"

void Move_To_Rundir() {
  const char* dir = std::getenv("COHORTD_RUN_DIR");
  if (!dir || !*dir) HA_FATAL_STOP("COHORTD_RUN_DIR not specified.");
  GS_TRACE(TRACE_DEBUG) << "runDirectory = " << dir << endl;
  (void)::chdir(dir);
}

void Establish_Resource_Limits() {
  const char* text = std::getenv("COHORTD_FIXED_PRIORITY");
  long pid = static_cast<long>(::getpid());
  if (!text) {
    GS_TRACE(TRACE_FYI) << "COHORTD_FIXED_PRIORITY not set; setpri not called" << endl;
    return;
  }
  long long pri = std::strtoll(text, nullptr, 10);
  // A value past an int is kept at the int's bounds, so that no value wraps
  // round into another priority. A priority the system does not have is
  // refused by it, and traced below.
  if (pri < INT_MIN) pri = INT_MIN;
  if (pri > INT_MAX) pri = INT_MAX;
  int old = get_sched_pri(0);
  int now = static_cast<int>(pri);
  if (set_sched_pri(0, now, SCHED_RR) != 0) {
    int err = errno;
    GS_TRACE(TRACE_ERROR) << "Cannot set priority to [" << now << "] error[" << std::strerror(err)
                          << "] for pid [" << pid << "]" << endl;
    return;
  }
  GS_TRACE(TRACE_FYI) << "Successfully modified priority from [" << old << "] to [" << now
                      << "] for pid [" << pid << "]" << endl;
}
