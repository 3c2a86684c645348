// The host manager's daemon object: the framework's daemon with this
// manager's name, trace sizes and trace levels.
#pragma once

#include "platform/norq_rmf2v/rm_daemon.h"

namespace sysgauge {

class SysgaugeDaemon : public norq_rmf2v::RMDaemon {
 public:
  SysgaugeDaemon(const char* rmName, long size1, long size2, const char* defaultTraceSpec, const char* allTraceSpec);
};

}  // namespace sysgauge
