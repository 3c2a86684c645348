// The monitoring of a class's dynamic class attributes, for a class whose
// class attributes are events (the value of one is the fact that it happened,
// reported as 1): which of them the daemon monitors, the requests that start
// and stop monitoring (ids and their refusals as in RMClassAttrBits), and the
// report of the events.
//
// Starting reports the started ids at once through the class's
// reportDynAttributeValues; a failure there answers each of them with the
// mapped error. Each request ends with ResponseComplete.
#pragma once

#include "platform/norq_rmf2v/rm_class_attr_bits.h"

namespace norq_rmf2v {

class RMClassMonitor : public RMClassAttrBits {
 public:
  using RMClassAttrBits::RMClassAttrBits;

  bool monitored(int id) const { return has(id); }

  void start(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries, unsigned count);
  void stop(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count);

  // Each monitored id asked for, once, with the value 1: into `rsp` when
  // given, else as the class's change notification. Nothing when none is.
  void reportEvents(const rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) const;
};

}  // namespace norq_rmf2v
