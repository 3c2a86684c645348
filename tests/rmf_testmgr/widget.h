// ZEQ.TestWidget: a class without resources, in the older style (built by
// name, no coordinator slot), whose class attributes keep the framework's
// notification and monitoring defaults over its own class table, and whose
// actions drive the framework's request handling: Slow (waits the given
// milliseconds), Fail (throws), Twice (ends its response twice), Never (does
// not end it), Later (a timed operation that raises Ticks) and Cancel
// (removes the pending timed operation).
#pragma once

#include <atomic>
#include <mutex>

#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace rmf_testmgr {

class WidgetRccp : public norq_rmf2v::RMRccp {
 public:
  WidgetRccp(norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMSchedule* schedule);
  ~WidgetRccp() override;
  norq_rmf::RMTable* getClassTable() override { return table_; }
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;
  std::uint32_t ticks() const { return ticks_.load(); }

 private:
  static void tick(void* self);
  norq_rmf::RMTable* table_ = nullptr;
  norq_rmf2v::RMSchedule* schedule_;
  std::mutex mu_;
  norq_rmf2v::RMScheduleHandle pending_ = 0;
  std::atomic<std::uint32_t> ticks_{0};
};

}  // namespace rmf_testmgr
