// The class control point of ZEQ.AuditLogTemplate: record templates of the
// audit subsystems. A template's fields enter its subsystem's field table
// while it exists; removing a template removes every record of it.
//
// Lock order: this class's lock, then the audit log's lock (or briefly the
// audit log class's lock for a subsystem look-up), then a subsystem's mutex.
#pragma once

#include "recordkeeperd/auditlog/rk_class_rccp.h"

namespace recordkeeper {

class AuditLogRccp;

class AuditLogTemplateRccp : public RkClassRccp {
 public:
  AuditLogTemplateRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~AuditLogTemplateRccp() override;

  // Builds every stored template (start-up, after the subsystems): throws
  // NonExistentSubsystem for a template whose subsystem is not defined.
  void loadStored();

  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;

  AuditLogRccp* auditLog();

 private:
  AuditLogRccp* audit_ = nullptr;
};

}  // namespace recordkeeper
