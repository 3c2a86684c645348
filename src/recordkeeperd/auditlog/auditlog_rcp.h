// The resource control point of one audit subsystem of ZEQ.AuditLog: its
// attributes (RetentionPeriod and MaxSize may change, pruning at once), its
// dynamic attributes (records added and removed, last sequence number) and the
// resource actions GetRecords, DeleteRecords and AddRecord.
#pragma once

#include <memory>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "recordkeeperd/core/subsystem.h"

namespace recordkeeper {

class AuditLogRccp;

class AuditLogRcp : public norq_rmf2v::RMRcp {
 public:
  AuditLogRcp(const kz_resource_handle_t* handle, AuditLogRccp* rccp, std::shared_ptr<Subsystem> s);
  ~AuditLogRcp() override;

  Subsystem& subsystem() { return *s_; }
  std::shared_ptr<Subsystem> subsystemPtr() { return s_; }
  AuditLogRccp* auditClass() const;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // Notices from the store (the log lock is held).
  void told(std::uint32_t records, std::int64_t lastSeq);
  void toldRemoved(std::uint32_t records, const std::vector<std::int64_t>& ranges);
  void toldLastSeq(std::int64_t lastSeq);

 private:
  std::shared_ptr<Subsystem> s_;
};

}  // namespace recordkeeper
