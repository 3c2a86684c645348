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
  if (::chdir(dir) != 0) {
    int err = errno;
    GS_TRACE(TRACE_FYI) << "Cannot change to the run directory [" << dir << "] error[" << std::strerror(err)
                        << "]; staying in the current directory." << endl;
  }
}

void Establish_Resource_Limits() {
  const char* text = std::getenv("COHORTD_FIXED_PRIORITY");
  long pid = static_cast<long>(::getpid());
  if (!text) {
    GS_TRACE(TRACE_FYI) << "COHORTD_FIXED_PRIORITY not set; setpri not called" << endl;
    return;
  }
  long long wanted = 0;
  EnvNumber r = ParseDecimal(text, LLONG_MIN, LLONG_MAX, &wanted);
  if (r != EnvNumber::kOk) {
    GS_TRACE(TRACE_ERROR) << "COHORTD_FIXED_PRIORITY [" << text
                          << "] is not a decimal number; the priority is not changed." << endl;
    return;
  }
  int low = sched_get_priority_min(SCHED_RR);
  int high = sched_get_priority_max(SCHED_RR);
  long long pri = wanted;
  // 0 or below means time-sharing; keep it 0 so it never wraps into a priority.
  if (pri < 0) pri = 0;
  if (pri > 0 && high > 0 && pri > high) pri = high;
  if (pri > 0 && low > 0 && pri < low) pri = low;
  if (pri != wanted && wanted > 0) {
    GS_TRACE(TRACE_WARNING) << TraceLabel(TraceLabel::kNoLabel) << "COHORTD_FIXED_PRIORITY ["
                            << wanted << "] is outside the real-time priorities " << low << " to "
                            << high << "; " << pri << " is used." << endl;
  }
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
