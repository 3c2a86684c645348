// What the domain's life asks of the daemon that runs it: the connection to
// the group daemon, the framework session with the monitoring daemon and its
// callback threads, the connection time-out, the status line and the control
// point's read/write lock. The daemon's control point implements it and
// registers itself; a user tests pDaemonControl for null (unit tests run
// without a daemon).
#pragma once

#include <atomic>

#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

class DaemonControl {
 public:
  virtual ~DaemonControl() = default;
  virtual norq_rmf2v::RMRmcp* controlPoint() = 0;
  // 0, or raises norq_rmf::RMOperError "connectGS" (`limitSeconds` 0: the default limit).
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
  virtual int wrlock() = 0;
  virtual int rdlock() = 0;
  virtual int rwunlock() = 0;
};

extern std::atomic<DaemonControl*> pDaemonControl;

// 1 while "<cfg>/DEBUG" exists (the daemon reads it at start and every
// refresh): definitions are left in place for a look after a failure.
extern int DomainMgrDebug;

// The control point's lock for writing over a scope (nothing without a daemon).
class ControlWrLock {
 public:
  ControlWrLock() : d_(pDaemonControl.load()) {
    if (d_) d_->wrlock();
  }
  ~ControlWrLock() {
    if (d_) d_->rwunlock();
  }
  ControlWrLock(const ControlWrLock&) = delete;
  ControlWrLock& operator=(const ControlWrLock&) = delete;

 private:
  DaemonControl* d_;
};

// The status line, "Pending Online %s: ..." formats with the domain name.
void set_status(const char* format, const char* domainName = nullptr);

}  // namespace dmg
