/*
 * Drives the check as a cycle of two delayed jobs. The interval job sends the notice, is then
 * parked, and a deadline job is started; the client's answer or the expired deadline ends in
 * HandleResponsivenessMessage, which moves the token on and sets the interval job again. Check and
 * jobs point at each other, so whichever goes first must clear the other's pointer. The settings
 * are normalised before use, and the rest of the code reads only that normalised copy.
 */
#include "peergrpd/client/responsiveness.h"

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/domain_master.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/daemon/daemon_exit.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/group/responsiveness_value.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
// The largest signed 32-bit value, about 68 years in seconds: a job set to it still exists but
// does not come due in practice.
constexpr std::uint32_t kParked = 0x7FFFFFFF;
constexpr std::uint32_t kKind = kPeerGrpResponsivenessKindMask;

// Names the client along with the job when there is one. The fallback calls the base class's trace
// by its qualified name; a plain virtual call would come back here through the override and never
// end.
void traceJob(DelayedJob* job, SResponsiveness* resp) {
  SLocalSupplicant* c = resp ? resp->Client() : nullptr;
  if (!c) {
    job->DelayedJob::trace();
    return;
  }
  _traceStream << gsform("%s[%s,%d,ptr=%p,ID=%d]", job->Name(), c->GetSuppProgName(), static_cast<int>(c->GetPid()),
                         static_cast<void*>(job), static_cast<int>(job->JobId()));
}
}  // namespace

SResponseTimer::SResponseTimer(SResponsiveness* resp, std::uint32_t secs)
    : DelayedJob("SResponseTimer", secs, 0, 0), respInstance(resp), interval(secs) {}
// Tells the check that its job is gone, so that it keeps no dangling pointer. An owner that
// deletes the job itself sets respInstance to null first, and this step is then skipped.
SResponseTimer::~SResponseTimer() {
  if (respInstance) {
    respInstance->verify_magic_number("SResponseTimer", __FILE__, __LINE__);
    respInstance->SetResponseTimerNull();
  }
}
// The check still holds this job while it runs, so the queueing inside DoResponsivenessCheck
// reschedules this same object and does not create a second one.
void SResponseTimer::main() {
  respInstance->verify_magic_number("SResponseTimer::main", __FILE__, __LINE__);
  respInstance->DoResponsivenessCheck();
}
void SResponseTimer::trace() { traceJob(this, respInstance); }

STimeLimitResponse::STimeLimitResponse(SResponsiveness* resp, std::uint32_t secs)
    : DelayedJob("STimeLimitResponse", secs, 0, 0), respInstance(resp), timeLimit(secs) {}
STimeLimitResponse::~STimeLimitResponse() {
  if (respInstance) {
    respInstance->verify_magic_number("STimeLimitResponse", __FILE__, __LINE__);
    respInstance->SetTimeResponseNull();
  }
}
// By the time this call returns the check has let go of the job and set respInstance to null, so
// nothing may use respInstance after it.
void STimeLimitResponse::main() { respInstance->HandleResponsivenessTimeOutMessage(); }
void STimeLimitResponse::trace() { traceJob(this, respInstance); }

// The order matters: supplicant must be set before the settings are normalised, because that asks
// whether the client is the master, and the notice is built from the normalised settings. An
// interval of 0 starts no job.
SResponsiveness::SResponsiveness(SLocalSupplicant* client, const peer_grp_responsiveness_transfer_t& settings)
    : GSTopObject("SResponsiveness_2"), supplicant(client), protocolToken(1, 1) {
  setResponsivenessData(settings);
  responsivenessNotice.reset(CreateResponsivenessNotification(responseData));
  if (supplicant) {
    TraceLevel lvl(isMaster() ? TRACE_FYI : TRACE_DEBUG);
    supplicant->WriteId(_traceStream << HA_POS << lvl) << " Created: ";
    WriteData(_traceStream) << endl;
  }
  QueueResponseTimer(getInterval());
}

SResponsiveness::~SResponsiveness() {
  // The jobs' destructors clear our references; ours go first.
  if (responseTimer) {
    responseTimer->respInstance = nullptr;
    delete responseTimer;
  }
  if (responseTimeLimit) {
    responseTimeLimit->respInstance = nullptr;
    delete responseTimeLimit;
  }
  // Traced while supplicant is still set, because WriteData identifies the client through it.
  WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Destroying:") << endl;
  supplicant = nullptr;
}

bool SResponsiveness::isMaster() const { return supplicant && supplicant->IsDomainMasterDaemon(); }

std::uint32_t SResponsiveness::getInterval() const {
  return (responseData.gs_responsiveness_type & kKind) == PEER_GRP_PING_RESPONSIVENESS
             ? responseData.gs_responsiveness_interval
             : 0;
}

std::uint32_t SResponsiveness::getResponseTime() const {
  return (responseData.gs_responsiveness_type & kKind) == PEER_GRP_PING_RESPONSIVENESS
             ? responseData.gs_responsiveness_response_time_limit
             : 0;
}

// Splits the type word into kind and actions and drops the actions that do not apply: the script
// action for everyone, the daemon-must-die action for clients other than the master. If none is
// left, announcing becomes the action, so a ping request from an ordinary client with only
// daemon-must-die ends up as ping plus announcement.
void SResponsiveness::setResponsivenessData(const peer_grp_responsiveness_transfer_t& settings) {
  std::uint32_t kind = settings.gs_responsiveness_type & kKind;
  std::uint32_t actions = settings.gs_responsiveness_type & ~kKind & ~static_cast<std::uint32_t>(PEER_GRP_EXEC_SCRIPT_WHEN_SLOW);
  bool master = isMaster();
  if (!master) actions &= ~static_cast<std::uint32_t>(PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW);
  if (actions == 0) actions = PEER_GRP_ANNOUNCEMENT_WHEN_SLOW;
  responseData = settings;
  responseData.gs_responsiveness_type = actions | kind;
  // Comes last so that responseData already holds the new settings. It runs from the constructor
  // as well as on every later change.
  if (master && supplicant && !supplicant->IsDomainMasterCritical()) CompleteMasterWaitingProtocol();
}

// Takes effect at once by setting the interval job anew, even if it was parked behind an
// unanswered check. The notice is not rebuilt, since each check copies the settings into it before
// sending.
void SResponsiveness::HandleChangeResponsivenessMessage(const peer_grp_responsiveness_transfer_t& settings) {
  if (!supplicant) return;
  setResponsivenessData(settings);
  WriteData(GS_TRACE_STREAM(TRACE_FYI) << "Changed: ") << endl;
  QueueResponseTimer(getInterval());
}

void SResponsiveness::DoResponsivenessCheck() {
  GS_TRACE(TRACE_DEBUG) << " Responsiveness check popped" << endl;
  if (!supplicant) return;
  // With this flag the client is asked even when it reports itself busy.
  bool keep = (responseData.gs_responsiveness_type & PEER_GRP_KEEP_CHECK_RESPONSIVENESS) != 0;
  bool runnable = supplicant->ResponsivenessRunnable() || keep;
  GS_TRACE(TRACE_DEBUG) << "Runnable=" << static_cast<int>(supplicant->ResponsivenessRunnable()) << " Keep="
                        << static_cast<int>(keep) << endl;
  if (runnable) {
    // One notice object serves every check, so token and settings are refreshed just before each
    // send.
    responsivenessNotice->StoreProtocolToken(protocolToken);
    responsivenessNotice->ReplaceResponsiveness(responseData);
    supplicant->SendMessage(responsivenessNotice.get());
    // Parking keeps the next check from starting while this one is open. With a response limit of
    // 0 there is no deadline either, and only an answer or changed settings set the cycle going
    // again.
    QueueResponseTimer(kParked);
    QueueTimeLimit();
    return;
  }
  GS_TRACE(TRACE_DEBUG) << " Bypassing responsiveness check, supplicant is busy." << endl;
  // A skipped check counts as done, bypassed and good. The token and lastResponse stay as they
  // were, because nothing was sent.
  ++checksDone;
  ++checksBypassed;
  ++responseGood;
  differentResponse = false;
  QueueResponseTimer(getInterval());
}

// Ends one check, either by an answer or by the deadline. An answer must carry the current token;
// one that arrives after its deadline finds the token already moved on and is dropped without
// being counted.
void SResponsiveness::HandleResponsivenessMessage(const SProtocolToken& token, int rc, bool timerPopped) {
  GS_TRACE(TRACE_DEBUG) << " Received responsiveness message, rc == [" << rc << "]." << endl;
  if (timerPopped) {
    ++responseLate;
  } else if (token != protocolToken) {
    GS_TRACE(TRACE_FYI) << " Received old responsivesness message." << endl;
    return;
  }
  if (responseTimeLimit) {
    // Both pointers are cut before the delete, so the job's destructor does not call back into
    // this object.
    STimeLimitResponse* t = responseTimeLimit;
    responseTimeLimit = nullptr;
    t->respInstance = nullptr;
    // A job that is running is deleted by the loop when it returns.
    if (!timerPopped) delete t;
  }
  protocolToken.Increment(1, 1);
  ++checksDone;
  // An rc of 0 is the bad result. A missed deadline also comes in with 0, so a single timeout
  // raises late, bad and checks done by one each.
  if (rc == 0)
    ++responseBad;
  else
    ++responseGood;
  // Only a change is announced. lastResponse starts at 1, so a first answer of 1 is silent, a
  // first 0 is announced, and further 0s are silent until the result differs again.
  if (rc != lastResponse) {
    differentResponse = true;
    lastResponse = rc;
    if (responseData.gs_responsiveness_type & PEER_GRP_ANNOUNCEMENT_WHEN_SLOW)
      supplicant->ChangedResponsivenessResult(rc);
    else
      GS_TRACE(TRACE_DEBUG) << " Responsiveness Timeout..but no announcement will made" << endl;
  } else {
    differentResponse = false;
  }
  QueueResponseTimer(getInterval());
}

// For a master whose settings demand it, the daemon's exit is requested first. The ordinary path
// reports the missed deadline as result 0, with the current token.
void SResponsiveness::HandleResponsivenessTimeOutMessage() {
  if (supplicant) supplicant->WriteId(GS_TRACE_STREAM(TRACE_FYI)) << " Supplicant responsiveness check timed out!" << endl;
  if ((responseData.gs_responsiveness_type & PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW) && isMaster()) {
    GS_TRACE(TRACE_ERROR | 0x800) << TraceLabel(GS_MASTER_NOT_RESPOND_WA) << "Domain Master daemon ("
                                  << DOMAIN_MASTER_PROG_NAME << ") is not responding. So ZIZ will exit." << endl;
    peergrp_send_ffdc_and_wait(1, 100000);
    exitTheDaemon(kExitMasterDaemonNotResponding);
  }
  HandleResponsivenessMessage(protocolToken, 0, true);
}

void SResponsiveness::HandleClientSocketFailure() {
  if ((responseData.gs_responsiveness_type & PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW) && isMaster()) {
    GS_TRACE(TRACE_ERROR | 0x800) << TraceLabel(GS_MASTER_STOPPED_WA) << "Domain Master daemon ("
                                  << DOMAIN_MASTER_PROG_NAME << ") is stopped. So ZIZ will exit." << endl;
    peergrp_send_ffdc_and_wait(1, 100000);
    exitTheDaemon(kExitMasterDaemonStopped);
  }
}

// An interval of 0 means no checks: an existing job is parked and kept for a later change of
// settings, and without a job none is made. A request for 4000000000 seconds is cut to 2147483647.
void SResponsiveness::QueueResponseTimer(std::uint32_t seconds) {
  // The timer's clock counts seconds in 32 bits: a longer interval from the
  // client would wrap around to a check due at once, again and again.
  if (seconds > kParked) seconds = kParked;
  if (responseTimer) {
    if (seconds == 0) seconds = kParked;
    GS_TRACE(TRACE_DEBUG) << " Reschedule responseTimer to " << seconds << endl;
    responseTimer->reschedule(seconds, 0);
  } else if (seconds > 0) {
    responseTimer = new SResponseTimer(this, seconds);
  }
}

void SResponsiveness::QueueTimeLimit() {
  std::uint32_t limit = getResponseTime();
  if (limit == 0) {
    if (responseTimeLimit) {
      STimeLimitResponse* t = responseTimeLimit;
      responseTimeLimit = nullptr;
      t->respInstance = nullptr;
      delete t;
    }
    return;
  }
  // A deadline can still be running here when changed settings brought the next check forward. It
  // is then moved, so there is never more than one.
  if (responseTimeLimit)
    responseTimeLimit->reschedule(limit, 0);
  else
    responseTimeLimit = new STimeLimitResponse(this, limit);
}

const char* SResponsiveness::WriteResponsivenessValue(int rc) { return ResponsivenessValueText(rc); }

TraceStream& SResponsiveness::WriteResponsivenessType(TraceStream& ts) const {
  std::uint32_t t = responseData.gs_responsiveness_type;
  ts << " type[";
  switch (t & kKind) {
    case PEER_GRP_PING_RESPONSIVENESS: ts << "PEER_GRP_PING_RESPONSIVENESS"; break;
    case PEER_GRP_NO_RESPONSIVENESS: ts << "PEER_GRP_NO_RESPONSIVENESS"; break;
    case PEER_GRP_COUNTER_RESPONSIVENESS: ts << "PEER_GRP_COUNTER_RESPONSIVENESS"; break;
    default: ts << "Unknown responsiveness type!"; break;
  }
  if (t & PEER_GRP_KEEP_CHECK_RESPONSIVENESS) ts << "|PEER_GRP_KEEP_CHECK_RESPONSIVENESS";
  if ((t & PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW) && isMaster()) ts << "|PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW";
  ts << "]";
  return ts;
}

TraceStream& SResponsiveness::WriteData(TraceStream& ts) const {
  ts << "Responsiveness information for ";
  if (supplicant) supplicant->WriteId(ts);
  ts << "\nType[";
  WriteResponsivenessType(ts);
  ts << "] interval[" << responseData.gs_responsiveness_interval << "] response time limit["
     << responseData.gs_responsiveness_response_time_limit << "]\nChecks done/bypassed[" << checksDone << "/"
     << checksBypassed << "] lastResponse[" << WriteResponsivenessValue(lastResponse) << "]\nResults(good/bad/late)["
     << responseGood << "/" << responseBad << "/" << responseLate << "]";
  return ts;
}
