// The event response manager's audit writer: it makes sure the audit
// subsystem "REACTION" and its templates exist in the audit log manager (class
// ZEQ.AuditLog and ZEQ.AuditLogTemplate, reached through the monitoring
// daemon) and adds records with the subsystem's AddRecord action.
//
// The client library's calls wait for their answers, so the writer keeps one
// sender thread of its own: write() and requestDefinitions() only queue, and
// the sender makes the calls, in the order they were queued. A writer is then
// never delayed by the audit log manager, stopped or slow as it may be.
// Every failure on this path is traced and otherwise ignored: a missing
// session, subsystem or template never fails or delays what wrote the record.
//
// A record queued when its session was lost is sent on the next session,
// ahead of the records written after it: the queue is the sender's, and a
// record the sender had not reached yet must not be lost with a session it
// never used (ReactionE2e.RecordsUnderWayWhenTheMonitoringDaemonIsKilled…). One sent without an answer when its
// session was lost is dropped and traced: it may be in the log already, and
// the log stores every record it is given. A record whose sending failed
// with three sessions in a row is dropped and traced.
// Records written while there is no session are dropped.
// Any thread (the session is set and cleared by the condition class).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "reactiond/core/audit_records.h"
#include "reactiond/core/command_job.h"

namespace reaction {

class ERAuditLog : public AuditSink {
 public:
  // The records the sender may hold back while the audit log manager does
  // not answer; a record beyond them is dropped (and traced), so that events
  // that go on arriving while it hangs cannot take the manager's memory.
  static constexpr std::size_t kMaxQueued = 4096;

  ERAuditLog();
  // Drops what is queued and waits for the sender: its call in progress ends
  // with the session, which the condition class ends first.
  ~ERAuditLog() override;
  ERAuditLog(const ERAuditLog&) = delete;
  ERAuditLog& operator=(const ERAuditLog&) = delete;

  // A new session: records sent on an earlier one and not answered are
  // queued again, first.
  void setSession(mc_sess_hndl_t s);
  // Records written from now on are dropped; those queued wait for the next session.
  void clearSession();
  mc_sess_hndl_t session() const;
  bool hasSession() const;

  // Has the sender make sure the subsystem and the templates exist (with
  // `always` false: those not yet known to exist), ahead of every record
  // still to be sent. Returns at once.
  void requestDefinitions(bool always);
  // 0 when the subsystem exists or was defined, 1 otherwise. Waits for the
  // monitoring daemon: the sender's calls.
  int defineAuditSS();
  // 0 when every template exists or was defined, 1 otherwise. As above.
  int defineAuditTP();
  // Queues a copy of the record and returns; the caller keeps the record.
  void write(AuditRecord& record) override;

  // Records sent and not yet answered.
  std::size_t inFlight() const;

  bool subsystemDefined() const { return subsystem_.load(); }
  bool templatesDefined() const { return templates_.load(); }
  // What went wrong last (for the trace), "" when nothing did.
  static std::function<void(const char*)>& tracer();

 private:
  struct Job {
    bool define = false, always = false;
    int tries = 0;  // sessions it was lost with
    std::unique_ptr<AuditRecord> record;
  };
  enum class Sent { kSent, kDropped, kSessionLost, kSessionLostDropped };
  void senderLoop();
  // Sends the record of `j`. kSessionLost (nothing went out) gives the job
  // back in `j`; kSessionLostDropped: the call failed as the session broke and
  // the record was dropped; otherwise the writer holds it until its answer
  // (or it was dropped).
  Sent send(Job& j);
  // The answer of ticket `t` arrived (on the session's dispatch thread, or
  // inside the call).
  void answered(std::uint64_t t, const mc_action_rsp_t* rsp);
  static void addAuditRecord_cb(mc_sess_hndl_t, mc_action_rsp_t* rsp, void* arg);
  // Puts a job lost with its session back at the front, unless it was lost too often.
  void requeueLocked(Job&& j);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  mc_sess_hndl_t session_ = 0;
  std::uint64_t gen_ = 0, lostGen_ = 0;  // sessions set so far; the one lost under a call
  bool haveSession_ = false;
  bool stop_ = false;
  bool lost_ = false;  // the session lostGen_ broke under a call
  std::uint64_t dropped_ = 0;
  std::deque<Job> jobs_;
  std::map<std::uint64_t, Job> inflight_;  // by ticket, in the order sent
  std::atomic<bool> subsystem_{false}, templates_{false};
  std::thread sender_;
};

}  // namespace reaction
