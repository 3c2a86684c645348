#include "reactiond/audit/er_audit_log.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"
#include "reactiond/core/audit_records.h"
#include "reactiond/core/last_error.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

namespace {

void trace(const std::string& text) {
  if (ERAuditLog::tracer()) ERAuditLog::tracer()(text.c_str());
}

std::string last_error_or_default() {
  std::string s = last_error_text();
  return s.empty() ? "no errormsg in cumsg" : s;
}

mc_attribute_t attr(const char* name, kz_data_type_t t, kz_value_t v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = t;
  a.mc_at_value = v;
  return a;
}
kz_value_t text(const char* s) {
  kz_value_t v{};
  v.ptr_char = const_cast<char*>(s);
  return v;
}
kz_value_t u32(std::uint32_t x) {
  kz_value_t v{};
  v.val_uint32 = x;
  return v;
}

// The handles of a class's resources matching a selection; -1 when the call
// failed (its code in *rcOut when given).
int enumerate(mc_sess_hndl_t s, const char* cls, const char* select, kz_resource_handle_t* first,
              int* rcOut = nullptr) {
  mc_enumerate_rsp_t* rsp = nullptr;
  std::uint32_t count = 0;
  int rc = mc_enumerate_resources_bp(s, &rsp, &count, cls, select);
  if (rcOut) *rcOut = rc;
  if (rc != 0) {
    trace(std::string("enumerate ") + cls + ": " + last_error_or_default());
    mc_free_response(rsp);
    return -1;
  }
  int n = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (n == 0 && rsp[i].mc_rsrc_handle_count && first) *first = rsp[i].mc_rsrc_handles[0];
    n += static_cast<int>(rsp[i].mc_rsrc_handle_count);
  }
  mc_free_response(rsp);
  return n;
}

bool define(mc_sess_hndl_t s, const char* cls, const std::vector<mc_attribute_t>& attrs) {
  mc_define_rsrc_rsp_t* rsp = nullptr;
  int rc = mc_define_resource_bp(s, &rsp, cls, attrs.data(), static_cast<std::uint32_t>(attrs.size()), nullptr);
  bool ok = rc == 0 && rsp && rsp->mc_error.mc_errnum == 0;
  if (!ok)
    trace(std::string("define ") + cls + ": " +
          (rc ? last_error_or_default() : rsp && rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "no errormsg"));
  mc_free_response(rsp);
  return ok;
}

}  // namespace

std::function<void(const char*)>& ERAuditLog::tracer() {
  static std::function<void(const char*)> t;
  return t;
}

namespace {

// Tickets of AddRecord calls awaiting their answer, and the writer of each:
// the answer's callback has one argument, and may come after the writer
// gave the record up (or went). Lock order: g_tickets_mu, then a writer's mu_.
std::mutex g_tickets_mu;
std::map<std::uint64_t, ERAuditLog*>& tickets() {
  static std::map<std::uint64_t, ERAuditLog*> t;
  return t;
}
std::uint64_t g_next_ticket = 0;  // under g_tickets_mu

void forget_tickets(const std::vector<std::uint64_t>& gone) {
  std::lock_guard<std::mutex> g(g_tickets_mu);
  for (std::uint64_t t : gone) tickets().erase(t);
}

}  // namespace

ERAuditLog::ERAuditLog() : sender_([this] { senderLoop(); }) {}

ERAuditLog::~ERAuditLog() {
  {
    std::lock_guard<std::mutex> g(g_tickets_mu);
    for (auto it = tickets().begin(); it != tickets().end();)
      it = it->second == this ? tickets().erase(it) : std::next(it);
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
    haveSession_ = false;
    jobs_.clear();
    inflight_.clear();
  }
  cv_.notify_all();
  sender_.join();
}

// A record still queued when its session broke was never sent: the sender's
// queue, not the event, kept it back, so it goes on the next session rather
// than being lost with the queue. Only three times: a record whose sending
// breaks the session each time (one the monitoring daemon will not take)
// would otherwise hold back every record behind it for good.
void ERAuditLog::requeueLocked(Job&& j) {
  if (++j.tries >= 3 || stop_) {
    trace("audit record dropped: its session was lost three times");
    return;
  }
  jobs_.push_front(std::move(j));
}

void ERAuditLog::setSession(mc_sess_hndl_t s) {
  std::vector<std::uint64_t> gone;
  {
    std::lock_guard<std::mutex> l(mu_);
    session_ = s;
    haveSession_ = true;
    ++gen_;
    lost_ = false;
    // No answer comes on a session that went. What it had under way may be
    // in the log already, and the log stores every record it is given: sent
    // again it could be stored twice, an event that happened once, so it is
    // dropped and traced as a failed AddRecord is.
    for (const auto& under_way : inflight_) gone.push_back(under_way.first);
    if (!inflight_.empty())
      trace("audit records dropped: " + std::to_string(inflight_.size()) + " were under way when the session was lost");
    inflight_.clear();
  }
  forget_tickets(gone);
  cv_.notify_one();
}

void ERAuditLog::clearSession() {
  std::lock_guard<std::mutex> l(mu_);
  haveSession_ = false;
}

mc_sess_hndl_t ERAuditLog::session() const {
  std::lock_guard<std::mutex> l(mu_);
  return session_;
}

bool ERAuditLog::hasSession() const {
  std::lock_guard<std::mutex> l(mu_);
  return haveSession_;
}

std::size_t ERAuditLog::inFlight() const {
  std::lock_guard<std::mutex> l(mu_);
  return inflight_.size();
}

void ERAuditLog::requestDefinitions(bool always) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!haveSession_ || stop_) return;
    // One pending definition run covers every later request.
    for (Job& j : jobs_)
      if (j.define) {
        j.always = j.always || always;
        return;
      }
    Job j;
    j.define = true;
    j.always = always;
    // First: records sent again on a new session need their subsystem and
    // templates as much as the later ones.
    jobs_.push_front(std::move(j));
  }
  cv_.notify_one();
}

void ERAuditLog::write(AuditRecord& record) {
  bool traceDrop = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!haveSession_ || stop_) {
      traceDrop = true;
    } else if (jobs_.size() + inflight_.size() >= kMaxQueued) {
      // The audit log manager has not answered for a long while: the record
      // goes, the event it tells of does not wait.
      traceDrop = dropped_++ % 1000 == 0;
    } else {
      Job j;
      j.record = std::make_unique<AuditRecord>(record);
      jobs_.push_back(std::move(j));
    }
  }
  if (traceDrop) {
    trace(hasSession() ? "audit records dropped: the audit log manager does not answer"
                       : "audit record dropped: no session");
    return;
  }
  cv_.notify_one();
}

void ERAuditLog::senderLoop() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    // Records written while a session was open wait for the next one when it broke.
    cv_.wait(l, [&] { return stop_ || (!jobs_.empty() && haveSession_ && !(lost_ && gen_ == lostGen_)); });
    if (stop_) return;
    Job j = std::move(jobs_.front());
    jobs_.pop_front();
    std::uint64_t gen = gen_;
    l.unlock();
    Sent sent = Sent::kSent;
    if (j.define) {
      if (j.always || !subsystemDefined()) defineAuditSS();
      if (j.always || !templatesDefined()) defineAuditTP();
    } else {
      sent = send(j);
    }
    l.lock();
    if (sent == Sent::kSessionLost || sent == Sent::kSessionLostDropped) {
      lost_ = true;
      lostGen_ = gen;
      // A session set meanwhile is a new one: the record goes there at once.
      if (sent == Sent::kSessionLost) requeueLocked(std::move(j));
    }
  }
}

int ERAuditLog::defineAuditSS() {
  if (!hasSession()) return 1;
  mc_sess_hndl_t s = session();
  std::string select = std::string("Name == \"") + kAuditSubsystem + "\"";
  if (enumerate(s, "ZEQ.AuditLog", select.c_str(), nullptr) > 0) {
    subsystem_ = true;
    return 0;
  }
  std::vector<mc_attribute_t> a = {attr("Name", KZ_CHAR_PTR, text(kAuditSubsystem)),
                                   attr("MessageCatalog", KZ_CHAR_PTR, text(kCatalog)),
                                   attr("MessageSet", KZ_UINT32, u32(1)),
                                   attr("DescriptionId", KZ_UINT32, u32(kMsgSubsystemDescription))};
  if (!define(s, "ZEQ.AuditLog", a)) return 1;
  subsystem_ = true;
  return 0;
}

int ERAuditLog::defineAuditTP() {
  if (!hasSession()) return 1;
  mc_sess_hndl_t s = session();
  std::string select = std::string("Subsystem == \"") + kAuditSubsystem + "\" && TemplateId <= " +
                       std::to_string(kLastTemplate);
  if (enumerate(s, "ZEQ.AuditLogTemplate", select.c_str(), nullptr) >= static_cast<int>(template_definitions().size())) {
    templates_ = true;
    return 0;
  }
  int done = 0;
  for (const TemplateDefinition& t : template_definitions()) {
    // The field definitions: seven elements each.
    std::vector<std::vector<kz_sd_element_t>> elems;
    std::vector<std::vector<unsigned char>> blocks;
    for (int f : t.fields) {
      const FieldDefinition& d = field_definition(f);
      std::vector<unsigned char> b(KZ_SD_SIZE(7), 0);
      auto* sd = reinterpret_cast<kz_structured_data_t*>(b.data());
      sd->count = 7;
      sd->elements[0].type = KZ_CHAR_PTR;
      sd->elements[0].value.ptr_char = const_cast<char*>(d.name);
      sd->elements[1].type = KZ_UINT32;
      sd->elements[1].value.val_uint32 = d.type;
      sd->elements[2].type = KZ_UINT32;
      sd->elements[2].value.val_uint32 = d.displayMsg;
      sd->elements[3].type = KZ_CHAR_PTR;
      sd->elements[3].value.ptr_char = const_cast<char*>(rx_text(static_cast<int>(d.displayMsg)));
      sd->elements[4].type = KZ_UINT32;
      sd->elements[4].value.val_uint32 = d.descriptionMsg;
      sd->elements[5].type = KZ_CHAR_PTR;
      sd->elements[5].value.ptr_char = const_cast<char*>(rx_text(static_cast<int>(d.descriptionMsg)));
      sd->elements[6].type = KZ_UINT32;
      sd->elements[6].value.val_uint32 = d.properties;
      blocks.push_back(std::move(b));
    }
    std::vector<unsigned char> arr(KZ_ARRAY_SIZE(blocks.size()), 0);
    auto* a = reinterpret_cast<kz_array_t*>(arr.data());
    a->count = static_cast<std::uint32_t>(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
      a->elements[i].ptr_sd = reinterpret_cast<kz_structured_data_t*>(blocks[i].data());
    kz_value_t fd{};
    fd.ptr_array = a;
    std::vector<mc_attribute_t> attrs = {attr("TemplateId", KZ_UINT32, u32(t.id)),
                                         attr("Subsystem", KZ_CHAR_PTR, text(kAuditSubsystem)),
                                         attr("FieldDefinitions", KZ_SD_PTR_ARRAY, fd),
                                         attr("FormatMessageId", KZ_UINT32, u32(t.formatMsg)),
                                         attr("FormatMessageText", KZ_CHAR_PTR,
                                              text(format_text(t)))};
    if (define(s, "ZEQ.AuditLogTemplate", attrs)) ++done;
  }
  if (done == static_cast<int>(template_definitions().size())) {
    templates_ = true;
    return 0;
  }
  // Templates that existed already were refused: count what is there now.
  if (enumerate(s, "ZEQ.AuditLogTemplate", select.c_str(), nullptr) >= static_cast<int>(template_definitions().size())) {
    templates_ = true;
    return 0;
  }
  return 1;
}

namespace {

bool session_broke(int rc) {
  return rc == MC_ENOSESSION || rc == MC_ESESSINTRPT || rc == MC_ESESSEND || rc == MC_ESESSLOST || rc == MC_ETIMEDOUT;
}

}  // namespace

void ERAuditLog::addAuditRecord_cb(mc_sess_hndl_t, mc_action_rsp_t* rsp, void* arg) {
  auto t = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arg));
  {
    std::lock_guard<std::mutex> g(g_tickets_mu);
    auto it = tickets().find(t);
    if (it != tickets().end()) {
      it->second->answered(t, rsp);
      tickets().erase(it);
    }
  }
  mc_free_response(rsp);
}

void ERAuditLog::answered(std::uint64_t t, const mc_action_rsp_t* rsp) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Also an error answer ends the record's way: the audit log manager had
    // it and refused it, and would refuse it again.
    inflight_.erase(t);
  }
  if (rsp && rsp->mc_error.mc_errnum)
    trace(rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "Error in addAuditRecord_cb");
}

// On the sender thread. The handle is looked up before every record: the
// subsystem may have been removed and defined again since the last one.
ERAuditLog::Sent ERAuditLog::send(Job& j) {
  if (!hasSession()) return Sent::kSessionLost;
  mc_sess_hndl_t s = session();
  // A look-up that failed because the session went (or was replaced) is
  // tried again on the next session.
  auto gone = [&](int rc) { return session_broke(rc) || !hasSession() || session() != s; };
  std::string select = std::string("Name == \"") + kAuditSubsystem + "\"";
  kz_resource_handle_t h{};
  int rc = 0;
  if (enumerate(s, "ZEQ.AuditLog", select.c_str(), &h, &rc) <= 0) {
    if (rc && gone(rc)) return Sent::kSessionLost;
    trace("Cannot get REACTION resource handle");
    return Sent::kDropped;
  }
  // The record stays with the writer until its answer; a session that goes
  // first drops it (see setSession).
  const kz_structured_data_t* sd = j.record->sd();
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> g(g_tickets_mu);
    ticket = ++g_next_ticket;
    tickets()[ticket] = this;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    inflight_.emplace(ticket, std::move(j));
  }
  rc = mc_invoke_action_bc(s, addAuditRecord_cb, reinterpret_cast<void*>(static_cast<std::uintptr_t>(ticket)), &h,
                           "AddRecord", sd);
  if (rc == 0) return Sent::kSent;
  forget_tickets({ticket});
  {
    std::lock_guard<std::mutex> l(mu_);
    inflight_.erase(ticket);
  }
  // A call that failed as its session broke may have gone out before: sent
  // again, the record could be stored twice. It is dropped, and the sender
  // waits for the next session.
  trace("AddRecord: " + last_error_or_default());
  return gone(rc) ? Sent::kSessionLostDropped : Sent::kDropped;
}

}  // namespace reaction
