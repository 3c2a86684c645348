// What the domain's life asks of the daemon that runs it: the connection to
// the group daemon, the framework session with the monitoring daemon and its
// callback threads, the connection time-out and the status line. The
// daemon's control point implements it and
// registers itself; a user tests pDaemonControl for null (unit tests run
// without a daemon).
#pragma once

#include <atomic>

#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

class DaemonControl {
 public:
  virtual ~DaemonControl() = default;
  // 0, or raises norq_rmf::RMOperError "connectGS" (`limitSeconds` 0: no limit).
  virtual int connectGS(int limitSeconds) = 0;
  virtual void disconnectGS() = 0;
  virtual bool gsConnected() = 0;
  virtual int RMapiInit() = 0;
  virtual int RMapiTerm() = 0;
  virtual int isRMapiInited() = 0;
  virtual void startCallbackThreads() = 0;
  virtual void waitCallbackThreads() = 0;
  virtual int getRMThreadsActive() = 0;
  virtual void schedTimeoutOp(int seconds) = 0;
  virtual void unschedTimeoutOp() = 0;
  virtual void setStatus(const char* text) = 0;
  virtual void refreshClusterInfo() = 0;
};

extern std::atomic<DaemonControl*> pDaemonControl;

// 1 while "<cfg>/DEBUG" exists (the daemon reads it at start and every
// refresh): definitions are left in place for a look after a failure.
extern int DomainMgrDebug;

// The status line, "Pending Online %s: ..." formatted with the domain name
// (a name is an argument, never part of the format); setStatus shows the
// result as it is.
void set_status(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dmg
