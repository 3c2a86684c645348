// The notification and monitoring requests of a control point, answered the
// one way every class here answers them: switching the change notification
// of persistent attributes on and off, starting and stopping the monitoring
// of dynamic ones, and which ids a report takes. The framework's own slots
// (RMRccp::enablePersClassAttrsNotification ... RMRcp::stopMonitoringResourceAttrs)
// are this helper under the class's rules, so a class sets its rules
// (RMRccp::setClassAttrRules, setResourceAttrRules) and overrides none of the
// four; a class that must do more around them overrides and calls the helper.
//
// State: the owner's notification and monitoring flags (RMAttrFlags: ids
// switched from several request threads at once are never lost). The
// framework clears them when the daemon unbinds a resource or the connection
// goes; the daemon asks again on the next one.
//
// Ids: valid when 0 <= id < the rules' count (persCount, dynCount; -1: the
// class's attribute definitions) and, at the resource level when the rules
// check that kind's varieties, when the definition's variety set covers the
// resource's variety. Requests are handled in the order asked:
//  enable   an invalid id gets its error answer; a valid id that was off is
//           switched on and reported once, through the owner's
//           reportPersAttributeValues(ids, n, rsp); its exception answers
//           each of those ids with the mapped error (they stay on).
//  disable  an invalid id gets its error; a valid one is switched off and
//           answered without one.
//  start    an invalid id gets its error; a valid one is switched on (its
//           startMonitoring(id, interval) hook runs when it was off) and
//           reported, once, through reportDynAttributeValues(ids, n, rsp).
//  stop     as disable; stopMonitoring(id) runs for an id that was on.
// Each request ends with ResponseComplete. With catchStart (catchStop), an
// exception of a hook answers that id with the mapped error (the id stays
// off), one of the report answers each id reported; without, it leaves the
// request (the framework then answers the request with its error).
//
// Locks: with the rules' `lock` the four requests hold the owner's lock
// (lockRccp / lockRcp) for their whole run; the reports and hooks then run
// under it (it is re-entrant). Without, nothing is held.
#pragma once

#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace norq_rmf2v {

class RMRccp;
class RMRcp;

struct RMAttrRules {
  // A new error (the framework releases it) for an id out of range, recorded
  // under `request` (the request's own name, e.g. "startMonitoringResourceAttrs");
  // null: the framework's common error 0x10006.
  cu_error_t* (*badId)(const char* request) = nullptr;
  // Resource level: the error for an id whose definition does not cover the
  // resource's variety; null: the common error 0x10015.
  cu_error_t* (*wrongVariety)(const char* request) = nullptr;
  bool checkPersVariety = true;
  bool checkDynVariety = true;
  // The four requests hold the owner's lock for their whole run.
  bool lock = false;
  bool catchStart = true;
  bool catchStop = true;
  // Id bounds; -1: the class's attribute definitions.
  int persCount = -1;
  int dynCount = -1;
};

class RMAttrNotify {
 public:
  // The class attributes of `rccp` under its class rules, or the resource
  // attributes of `rcp` under its class's resource rules. The owner outlives
  // the object (made on the stack for a request).
  explicit RMAttrNotify(RMRccp* rccp);
  explicit RMAttrNotify(RMRcp* rcp);

  void enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count);
  void disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count);
  void start(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries, unsigned count);
  void stop(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count);

  // The ids of a report: valid, switched on, each once, in the order asked.
  std::vector<rm_attribute_id_t> notifiedOf(const rm_attribute_id_t* ids, unsigned count) const;
  std::vector<rm_attribute_id_t> monitoredOf(const rm_attribute_id_t* ids, unsigned count) const;
  // The values of a report: into `rsp` when given, else as the owner's change
  // notification. Nothing for none.
  void deliverPers(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const;
  void deliverDyn(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const;
  // The report of dynamic attributes that are events (the value of one is the
  // fact that it happened): each monitored id asked for, once, as 1 of type
  // KZ_NONE, delivered as deliverDyn does.
  void reportEvents(const rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) const;

  // Whether `id` is valid, and the new error for one that is not (null: valid).
  bool valid(rm_attribute_id_t id, bool dynamic) const;
  cu_error_t* refusal(rm_attribute_id_t id, bool dynamic, const char* request) const;

 private:
  class Guard;
  void lock() const;
  void unlock() const;
  bool isOn(rm_attribute_id_t id, bool dynamic) const;
  bool turnOn(rm_attribute_id_t id, bool dynamic) const;
  bool turnOff(rm_attribute_id_t id, bool dynamic) const;
  const char* request(int which) const;

  RMRccp* rccp_ = nullptr;  // the class (also a resource's class)
  RMRcp* rcp_ = nullptr;    // the resource, or null at the class level
  const RMAttrRules& rules_;
};

}  // namespace norq_rmf2v
