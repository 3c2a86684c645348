// The resource control point of one event response: its attributes (rows of
// the class's resource table), the Locked rule, and RunCommands, which turns an
// event into one command job per matching action.
#pragma once

#include <atomic>
#include <memory>

#include "reactiond/condition/rx_rcp.h"
#include "reactiond/core/event_env.h"

namespace reaction {

class EventResponseRccp;

class EventResponseRcp : public RxRcp {
 public:
  EventResponseRcp(const kz_resource_handle_t* handle, EventResponseRccp* rccp);
  EventResponseRccp* responses() const;

  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;

  // Queues the jobs of the matching actions; adds how many to *queued.
  virtual void RunCommands(const std::shared_ptr<Event>& event, int* queued);
};

}  // namespace reaction
