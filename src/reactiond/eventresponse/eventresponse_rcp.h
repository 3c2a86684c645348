// The resource control point of one event response: its attributes (rows of
// the class's resource table), the Locked rule, and RunCommands, which turns an
// event into one command job per matching action.
#pragma once

#include <atomic>
#include <memory>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "reactiond/core/event_env.h"

namespace reaction {

class EventResponseRccp;

class EventResponseRcp : public norq_rmf2v::RMRcp {
 public:
  EventResponseRcp(const kz_resource_handle_t* handle, EventResponseRccp* rccp);
  EventResponseRccp* responses() const;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void enablePersResourceAttrsNotification(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                           unsigned count) override;
  void startMonitoringResourceAttrs(norq_rmf2v::RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                    unsigned count) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // Queues the jobs of the matching actions; adds how many to *queued.
  virtual void RunCommands(const std::shared_ptr<Event>& event, int* queued);
  bool checkIsLocked();
  bool read(const int* ids, unsigned n, kz_value_t* out);

 private:
  std::atomic<std::uint32_t> configChanged_{0};
};

}  // namespace reaction
