// The change notifications of a class's persistent attributes, for a class
// whose class attributes only the manager itself writes: which of them the
// daemon asked to be told of, the requests that enable and disable them, and
// the refusal of every set (ids and their refusals as in RMClassAttrBits).
//
// Enabling an attribute that was not yet notified reports its value at once
// through the class's reportPersAttributeValues (a failure there is dropped:
// the request still completes). Each request ends with ResponseComplete.
#pragma once

#include <vector>

#include "platform/norq_rmf2v/rm_class_attr_bits.h"

namespace norq_rmf2v {

class RMClassNotify : public RMClassAttrBits {
 public:
  using RMClassAttrBits::RMClassAttrBits;

  bool notified(int id) const { return has(id); }

  void enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count);
  void disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count);
  // Refuses each value: `badId` for an id out of range, `notSettable` for the others.
  void refuseSet(RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
                 ErrorMaker notSettable) const;

  // The ids of a report: valid, notified, each once, in the order asked.
  std::vector<int> toReport(const rm_attribute_id_t* ids, unsigned count) const;
  // The values of a report: into `rsp` when given, else as the class's change
  // notification.
  void deliver(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const;
};

}  // namespace norq_rmf2v
