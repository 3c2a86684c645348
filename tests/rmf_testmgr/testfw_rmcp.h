// The control point of the framework test manager "TestFW": it builds its two
// classes (its class table) when the daemon first binds them, keeps a schedule for the
// widget's timed operations, and writes every connection change, cluster
// status and daemon message to an event file (RMF_TESTMGR_EVENTS) that tests
// read.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/norq_rmf2v/rm_class_table.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace rmf_testmgr {

class TestFWRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  TestFWRmcp();
  ~TestFWRmcp() override;
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** err) override;
  void connectionChanged(rm_conn_changed state) override;
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;
  void TAVMessageReceived(int type, int word, void* data, unsigned length) override;
  void event(const std::string& line);
  norq_rmf2v::RMSchedule& schedule() { return *schedule_; }

 private:
  std::unique_ptr<norq_rmf2v::RMSchedule> schedule_;
  std::mutex mu_;
  std::string events_;
};

}  // namespace rmf_testmgr
