// The class-level attribute requests that the host manager's classes answer
// alike: the persistent class attributes (row 0 of the class table, every one
// read-only) with their change notifications, and the three dynamic class
// attributes ResourceDefined, ResourceUndefined and ConfigChanged (quantum:
// their value is the fact that they happened, reported as 1). The
// notification and monitoring requests are the framework's under the rules
// rules() gives (rm_attr_notify.h).
#pragma once

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace sysgauge {

class ClassAttributes {
 public:
  ClassAttributes(norq_rmf2v::RMRccp* rccp, const RMPersAttrDefs* pers, unsigned numPers, unsigned numDyn)
      : rccp_(rccp), pers_(pers), numPers_(numPers), numDyn_(numDyn) {}
  void setTable(norq_rmf::RMTable* t) { table_ = t; }

  // Unknown ids: 2634-000 (0x18000); repeated: 2634-006 (0x18004).
  void get(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count);
  // Every class attribute is read-only: nothing is written.
  void set(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count);
  void reportPers(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp);
  // Each monitored, not repeated id with the value 1: into the response, or
  // as a class change notification.
  void reportDyn(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp);
  // Tells the daemon that `id` happened (when it is monitored).
  void notify(rm_attribute_id_t id);

  // Ids out of range refused with 2634-000 (0x18000).
  norq_rmf2v::RMAttrRules rules() const;

 private:
  void readRow(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp);
  norq_rmf2v::RMRccp* rccp_;
  const RMPersAttrDefs* pers_;
  unsigned numPers_, numDyn_;
  norq_rmf::RMTable* table_ = nullptr;
};

}  // namespace sysgauge
