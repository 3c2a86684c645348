// The change notifications of a resource's persistent attributes, for a class
// that keeps its own table of them (ids 0..count-1) in place of the
// framework's attribute definitions: the requests that enable and disable
// them and the ids a report takes. The resource-level twin of RMClassNotify;
// the state is the resource's own notification flags, which the framework
// forgets on a new connection.
//
// An id out of range is answered with the error `badId` makes (recorded under
// the request's name); a valid id is never refused. Enabling an attribute that
// was not yet notified reports its value at once through the resource's
// reportPersAttributeValues (a failure there is dropped: the request still
// completes). Each request ends with ResponseComplete.
#pragma once

#include <vector>

#include "platform/norq_rmf2v/rm_class_attr_bits.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace norq_rmf2v {

class RMResourceNotify {
 public:
  using ErrorMaker = RMClassAttrBits::ErrorMaker;

  // `rcp` outlives this object (it is usually the resource's member).
  RMResourceNotify(RMRcp* rcp, int count, ErrorMaker badId) : rcp_(rcp), count_(count), badId_(badId) {}

  bool valid(int id) const { return id >= 0 && id < count_; }
  bool notified(int id) const { return valid(id) && rcp_->testNotificationFlag(id); }

  void enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count);
  void disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count);

  // The ids of a report: valid, notified, each once, in the order asked.
  std::vector<rm_attribute_id_t> toReport(const rm_attribute_id_t* ids, unsigned count) const;
  // The values of a report: into `rsp` when given, else as the resource's
  // change notification.
  void deliver(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const;

 private:
  auto refusal() const {
    return [this](rm_attribute_id_t id, const char* request) { return valid(id) ? nullptr : badId_(request); };
  }

  RMRcp* rcp_;
  int count_;
  ErrorMaker badId_;
};

}  // namespace norq_rmf2v
