/*
 * Passes its arguments and a final zero to the framework's daemon base, then traces the name and
 * both sizes once that base exists.
 */
#include "sysgauged/daemon/sysgauge_daemon.h"

#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge {

SysgaugeDaemon::SysgaugeDaemon(const char* rmName, long size1, long size2, const char* defaultTraceSpec,
                               const char* allTraceSpec)
    : norq_rmf2v::RMDaemon(rmName, size1, size2, defaultTraceSpec, allTraceSpec, 0) {
  trace_info(1, "SysgaugeDaemon: %s", rmName);
  trace_info(2, "SysgaugeDaemon: trace sizes %ld %ld", size1, size2);
}

}  // namespace sysgauge
