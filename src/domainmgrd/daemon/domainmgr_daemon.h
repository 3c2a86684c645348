// The domain manager's daemon object: the framework's controller loop with
// the manager's stop hooks (each writes the stop entry and ends the process:
// exit status 1 normal, 2 forced, 3 cancelled), its refresh (the debug switch
// file "<cfg>/DEBUG") and its long status.
#pragma once

#include "platform/norq_rmf2v/rm_daemon.h"

namespace dmg {

class DomainMgrDaemon : public norq_rmf2v::RMDaemon {
 public:
  DomainMgrDaemon(const char* name, long size1, long size2, const char* traceSpec, const char* detailTraceSpec);
  void stopNormal() override;
  void stopForce() override;
  void stopCancel(int signo) override;
  void refresh() override;
  void getStatus() override;
};

extern DomainMgrDaemon* pRMDaemon;

}  // namespace dmg
