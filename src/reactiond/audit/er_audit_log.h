// The event response manager's audit writer: it makes sure the audit
// subsystem "REACTION" and its templates exist in the audit log manager (class
// ZEQ.AuditLog and ZEQ.AuditLogTemplate, reached through the monitoring
// daemon) and adds records with the subsystem's AddRecord action.
//
// Every failure on this path is traced and otherwise ignored: a missing
// session, subsystem or template never fails or delays what wrote the record.
// Any thread (each call is a request of its own on the shared session; the
// session is set and cleared by the condition class).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/kz_mc/mc.h"
#include "reactiond/core/command_job.h"

namespace reaction {

class ERAuditLog : public AuditSink {
 public:
  ERAuditLog();
  void setSession(mc_sess_hndl_t s);
  void clearSession();
  mc_sess_hndl_t session() const;
  bool hasSession() const;

  // 0 when the subsystem exists or was defined, 1 otherwise.
  int defineAuditSS();
  // 0 when every template exists or was defined, 1 otherwise.
  int defineAuditTP();
  void write(AuditRecord& record) override;

  bool subsystemDefined() const { return subsystem_.load(); }
  bool templatesDefined() const { return templates_.load(); }
  // What went wrong last (for the trace), "" when nothing did.
  static std::function<void(const char*)>& tracer();

 private:
  bool subsystemHandle(kz_resource_handle_t* h, bool refresh);
  mutable std::mutex mu_;
  mc_sess_hndl_t session_ = 0;
  bool haveSession_ = false;
  bool handleKnown_ = false;
  kz_resource_handle_t handle_{};
  std::atomic<bool> subsystem_{false}, templates_{false};
};

}  // namespace reaction
