// The class control point of ZEQ.AuditLog: the audit subsystems (one resource
// each), the node's audit log (the store), and the class actions GetRecords
// and DeleteRecords over every subsystem's records.
//
// Threads: the framework's request threads (four) call every operation.
// define, undefine and the subsystem look-ups hold the class lock; record work
// holds the store's log lock, never while waiting for the class lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "recordkeeperd/auditlog/rk_class_rccp.h"
#include "recordkeeperd/core/audit_store.h"

namespace recordkeeper {

class AuditLogRcp;

// The log file of the node: <KZ_TAV_VAR_DIR or /var/kz>/IW/run/mc/ZEQ.RecordKeeper/auditlog.
std::string audit_log_path();

class AuditLogRccp : public RkClassRccp, private RecordListener {
 public:
  AuditLogRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~AuditLogRccp() override;

  // Opens, converts, checks or rebuilds the log (start-up, after the stored
  // subsystems and templates were loaded). Throws on failure.
  void prepareFile();
  AuditStore& store() { return store_; }
  // The subsystem resource of a name (class lock), or null.
  AuditLogRcp* findSubsystem(const char* name);
  AuditLogRcp* subsystemAt(std::uint32_t index);
  void wrlock_log() { store_.wrlock(); }
  void unlock_log() { store_.unlockExclusive(); }

  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;

  // The subsystem resource joins and leaves the class's record notices.
  void attach(std::uint32_t index, AuditLogRcp* rcp);
  void detach(std::uint32_t index, AuditLogRcp* rcp);

  // GetRecords and DeleteRecords at either level (resource: `only`).
  void getRecords(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input, Subsystem* only);
  void deleteRecords(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input, Subsystem* only);

 private:
  void recordAdded(Subsystem& s, std::uint32_t records, std::int64_t lastSeq) override;
  bool wantsRemovals(Subsystem& s) override;
  void recordsRemoved(Subsystem& s, std::uint32_t records, const std::vector<std::int64_t>& ranges) override;
  bool wantsLastSeq(Subsystem& s) override;
  void lastSeqChanged(Subsystem& s, std::int64_t lastSeq) override;
  AuditLogRcp* rcpOf(const Subsystem& s);

  AuditStore store_;
  std::mutex rcps_mu_;
  std::map<std::uint32_t, AuditLogRcp*> rcps_;
};

}  // namespace recordkeeper
