// The cluster log "dvx.server" of the node fleet manager (component "_NFD",
// catalog "ZEQ.NodeFleet.cat", set 1) over libdvx_clog. Main opens it at
// start-up; when that fails, the first record afterwards tries again, and so
// on while it stays closed (one attempt at a time). Any thread.
#pragma once

#include <mutex>

#include "nodefleetd/common/fleet_messages.h"
#include "platform/dvx_clog/clog.h"

namespace nodefleet {

class FleetClusterLog : public ClusterLog {
 public:
  FleetClusterLog() = default;
  ~FleetClusterLog() override { close(); }
  FleetClusterLog(const FleetClusterLog&) = delete;
  FleetClusterLog& operator=(const FleetClusterLog&) = delete;

  // Opens the log: 0, or the library's code (*error then carries message 47
  // or 48, error id 267; the caller releases it).
  int open(cu_error_t** error);
  void close();

  void recordV(int msg, const char* defaultText, va_list inserts) override;
  void recordTexts(int msg, const char* defaultText, const char* const* inserts, unsigned count) override;

 private:
  clog_env_t handle();
  std::mutex mu_;
  clog_env_t env_ = 0;
};

}  // namespace nodefleet
