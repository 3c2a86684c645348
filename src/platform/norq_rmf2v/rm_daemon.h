// The framework's daemon object (a CDaemon): the controller loop with the
// framework's stop (a normal stop ends the control point's session, waiting
// up to 60 s for requests in progress, then makes handleOPCTL return 0), the
// status string and printers, and the cluster identity refresh.
// One per process; constructed in main before other threads.
#pragma once

#include <mutex>
#include <string>

#include "platform/norq_base/c_daemon.h"

namespace norq_rmf2v {

class RMDaemon : public norq_base::CDaemon {
 public:
  RMDaemon(const char* name, long size1, long size2, const char* defaultTraceSpec, const char* fullTraceSpec,
           int flag);
  ~RMDaemon() override;
  // [main] The slots run on the main thread inside handleOPCTL (c_daemon.h).
  void stopNormal() override;
  void getStatus() override;
  void refresh() override;
  // [main] Called by RMManager::main before the first request thread starts.
  virtual void mainInitThread();

  void setStatusString(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  std::string getStatusString();
  void refreshClusterInfo(const char* rmName);
  void printShortStatus();
  void printBasicStatus();
  void printMemoryStatus();

 private:
  std::mutex mu_;
  std::string status_;
};

}  // namespace norq_rmf2v
