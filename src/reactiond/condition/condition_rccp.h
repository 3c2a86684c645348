// The class control point of ZEQ.Condition: conditions on a dynamic attribute
// of another class, registered with the monitoring daemon while an active
// association (or a client monitoring EventOccurred) wants them; the sessions
// with the daemon (one per scope) and their dispatch threads; the audit writer.
//
// Locks, in this order where they nest: the association class's lock, then
// condMutex (recursive; define, undefine, enumeration, registrations and
// session handling), then a condition's own mutex. The event callbacks run on
// the dispatch threads and take only a condition's own mutex.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc_events.h"
#include "reactiond/audit/er_audit_log.h"
#include "reactiond/condition/cond_sessions.h"
#include "reactiond/condition/rx_rccp.h"

namespace reaction {

class ConditionRcp;
class AssociationRccp;

// What the event callback is given: the class and the condition's handle, so
// that an event of a condition undefined meanwhile finds no condition.
struct CondToken {
  class ConditionRccp* rccp;
  kz_resource_handle_t handle;
};

class ConditionRccp : public RxRccp {
 public:
  ConditionRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~ConditionRccp() override;

  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  // Both under condMutex, as define and undefine are.
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void connectionChanged(rm_conn_changed) override {}

  // Start-up (after all three classes exist): the local session, the audit
  // definitions, the registrations of the active associations.
  int StartUp();
  void processClusterCfg();
  void processConnectionChange(rm_conn_changed) {}

  std::recursive_mutex& condMutex() { return cond_mu_; }
  CondSessions& sessions() { return *sessions_; }
  // Starts a scope's session when it is not open; true when it is open then.
  // A local session that opens gets the audit writer, the audit definitions
  // and a dispatch thread.
  bool ensureSession(int scope);
  std::shared_ptr<ERAuditLog> auditLog() { return audit_; }
  AssociationRccp* associations();
  bool shuttingDown() const { return shutting_.load(); }

  int regAssoActiveRes();
  int regCondRcp(const kz_resource_handle_t& handle, cu_error_t** err);
  int unregCondRcp(const kz_resource_handle_t& handle, cu_error_t** err);
  int validateCondRH(const kz_resource_handle_t& handle);
  // 0, or an error id with *err (message 74, 76 or 24).
  int validateResourceName(const char* name, cu_error_t** err);
  // A trial registration of the local session: 0 when the expressions are
  // valid, 306 without a local session (no error), 307 with *err otherwise.
  int validateTAVregSyntax(const char* className, const char* selection, const char* eventExpr,
                           const char* rearmExpr, const kz_array_t* nodeNames, cu_error_t** err);

  // Audit records.
  void makeAuditRecord(AuditRecord& r);
  void packLog(std::uint32_t kind, const std::string& condName, const std::string& rsrcName,
               const std::string& errText, const std::string& node);
  void packEventLog(std::int64_t micros, std::uint32_t flags, const std::string& condName, const std::string& rsrcName,
                    const std::string& node);

  // The token of a condition for its registrations (lives as long as the class).
  CondToken* tokenFor(const kz_resource_handle_t& handle);
  // The event callback of every registration.
  static void cond_event_cb(mc_sess_hndl_t session, mc_event_2_t* event, void* arg);

 private:
  void dispatchLoop(int scope, mc_sess_hndl_t session);
  void doRptSessLost(int scope);
  void reRegisterAll(int scope);
  void handleEvent(ConditionRcp& r, mc_event_2_t* e);

  std::recursive_mutex cond_mu_;
  std::unique_ptr<CondSessions> sessions_;
  std::shared_ptr<ERAuditLog> audit_;
  std::atomic<bool> shutting_{false};
  std::mutex tokens_mu_;
  std::map<std::string, std::unique_ptr<CondToken>> tokens_;
  AssociationRccp* assoc_ = nullptr;
};

}  // namespace reaction
