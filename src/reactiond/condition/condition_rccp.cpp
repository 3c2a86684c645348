/*
 * Runs the condition class: it checks and stores new conditions, removes old ones, keeps the
 * daemon sessions open and turns daemon events into status, audit records and association
 * responses. An event arrives on a session's dispatch thread in cond_event_cb, which finds the
 * condition through its token and passes it to handleEvent; that updates the ConditionRcp, writes
 * the records and ends in propagateEvent of the association class. When a dispatch loop ends
 * unexpectedly, doRptSessLost marks the registrations lost and then makes them again. Scope 1 is
 * the local session, which also serves the audit writer, the trial registrations and the class
 * queries.
 */
#include "reactiond/condition/condition_rccp.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/kz_mc/mc_qdef.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "reactiond/association/association_rccp.h"
#include "reactiond/condition/condition_defs.h"
#include "reactiond/condition/condition_rcp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/audit_records.h"
#include "reactiond/core/condition_support.h"
#include "reactiond/core/last_error.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

using norq_rmf2v::lockRccp;

namespace {

const RMPersAttrDefs* defs() { return condition_class_def()->persRsrcAttrs; }

// The raw bytes of the handle serve as the map key; the explicit length keeps zero bytes inside
// the handle from cutting it short.
std::string handle_key(const kz_resource_handle_t& h) {
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Lists of conditions taken for a walk without the list's lock.
std::vector<ConditionRcp*> reserve_all(ConditionRccp* c) {
  std::vector<ConditionRcp*> out;
  std::pair<ConditionRccp*, std::vector<ConditionRcp*>*> ctx(c, &out);
  c->enumerateRcps([](void* t, norq_rmf2v::RMRcp* r, int) -> int {
    auto* v = static_cast<std::pair<ConditionRccp*, std::vector<ConditionRcp*>*>*>(t);
    // A condition that is gone by now yields null and is left out. The others come back reserved,
    // so whoever walks the list must unreserve each one.
    if (v->first->findAndReserveRcp(r->getResourceHandle())) v->second->push_back(static_cast<ConditionRcp*>(r));
    return 1;
  }, &ctx);
  return out;
}

}  // namespace

ConditionRccp::ConditionRccp(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp)
    : RxRccp(condition_class_def(), rmcp), sessions_(std::make_unique<CondSessions>()),
      audit_(std::make_shared<ERAuditLog>()) {
  setResourceAttrRules(rx_attr_rules(kCdAttrCount, 3));
}

ConditionRccp::~ConditionRccp() {
  {
    // Under the class lock: a dispatch thread restarting a lost session
    // (ensureSession) has then either opened it before, so that it is ended
    // below, or sees the stop and opens none that nobody would end.
    std::lock_guard<std::recursive_mutex> l(cond_mu_);
    shutting_ = true;
  }
  // The order matters. The audit writer lets go of the local session before it ends; ending the
  // sessions makes the dispatch calls return, so the join can finish; the conditions go last, when
  // no callback can still be using them. The join is made without cond_mu_, because a dispatch
  // thread in doRptSessLost may be waiting for that lock.
  audit_->clearSession();
  sessions_->endAllSessions();
  sessions_->joinDispatch();
  deleteRcps();
}

AssociationRccp* ConditionRccp::associations() {
  // Looked up on first use, not in the constructor, because the association class may not exist
  // yet at that time. A failed lookup leaves assoc_ null, so the next call tries again.
  if (!assoc_ && getRmcp()) assoc_ = dynamic_cast<AssociationRccp*>(getRmcp()->findRccpByName("ZEQ.Association"));
  return assoc_;
}

norq_rmf2v::RMRcp* ConditionRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                            unsigned count) {
  // The scope is needed at construction because the condition picks its session by it. A row
  // without a scope, or with one that CondSessions does not accept, gives a condition of scope 1.
  int scope = 1;
  for (unsigned i = 0; i < count; ++i)
    if (values[i].rm_attribute_id == kCdManagementScope) scope = values[i].rm_value.val_int32;
  return new ConditionRcp(handle, this, CondSessions::valid(scope) ? scope : 1);
}

CondToken* ConditionRccp::tokenFor(const kz_resource_handle_t& handle) {
  std::lock_guard<std::mutex> l(tokens_mu_);
  // Tokens are held by pointer and not erased when a condition is undefined, so the address given
  // to the daemon as callback argument stays valid for late events. A second request for the same
  // handle returns the same token.
  auto& t = tokens_[handle_key(handle)];
  if (!t) t = std::make_unique<CondToken>(CondToken{this, handle});
  return t.get();
}

// ---------------------------------------------------------------- sessions

bool ConditionRccp::ensureSession(int scope) {
  std::lock_guard<std::recursive_mutex> l(cond_mu_);
  // Checked before the shutdown flag, so a session that is still open counts as open even while
  // the class is stopping.
  if (sessions_->open(scope)) return true;
  if (shutting_) return false;
  if (sessions_->startSession(scope) != 1) {
    rx_trace_info("the session of scope %d cannot be started: %s", scope, last_error_text().c_str());
    return false;
  }
  // Just the local session carries audit records; sessions of other scopes skip this step.
  if (scope == 1) {
    audit_->setSession(sessions_->handle(1));
    audit_->requestDefinitions(true);
  }
  // The thread's function captures this object, which is why the destructor has to join the
  // dispatch threads before the members go.
  sessions_->startDispatch(scope, [this](int s, mc_sess_hndl_t h) { dispatchLoop(s, h); });
  return true;
}

void ConditionRccp::dispatchLoop(int scope, mc_sess_hndl_t session) {
  // Lends this thread to the client library, which runs cond_event_cb on it until the session ends
  // or breaks.
  int rc = mc_dispatch(session, MC_DISPATCH_OPTS_ASSIGN);
  rx_trace_info("dispatch of scope %d ended with %d", scope, rc);
  // A session ended on purpose, or a class that is stopping, needs no recovery; other results are
  // treated as a lost session.
  if (rc == MC_ESESSEND || shutting_) return;
  doRptSessLost(scope);
}

void ConditionRccp::doRptSessLost(int scope) {
  std::lock_guard<std::recursive_mutex> l(cond_mu_);
  // Asks the local session a small question to learn whether it still works. If a session of
  // another scope broke and the local one answers, just the broken one is reset; if the local one
  // does not answer, it is reset and opened again here, whichever scope was reported.
  bool alive = false;
  if (mc_sess_hndl_t local = sessions_->handle(1)) {
    mc_qdef_rsrc_class_rsp_t* rsp = nullptr;
    std::uint32_t n = 0;
    alive = mc_qdef_resource_class_bp(local, &rsp, &n, 1, "ZEQ.Condition") == 0;
    mc_free_response(rsp);
  }
  if (scope != 1) sessions_->resetSession(scope);
  if (!alive) {
    audit_->clearSession();
    sessions_->resetSession(1);
    alive = ensureSession(1);
  }
  if (shutting_) return;
  // Two walks are needed: rptSessLost clears the registered mark first, since regAdjust, called
  // from reRegisterAll, leaves a condition alone while it is still marked as registered.
  for (ConditionRcp* r : reserve_all(this)) {
    r->rptSessLost(scope);
    r->unreserve();
  }
  if (alive) reRegisterAll(scope);
}

void ConditionRccp::reRegisterAll(int scope) {
  // Scope 0 stands for all scopes. Conditions that nobody monitors or that are still registered
  // are passed over in regAdjust, so calling this too often does no harm.
  for (ConditionRcp* r : reserve_all(this)) {
    r->regAdjust(scope);
    r->unreserve();
  }
}

int ConditionRccp::StartUp() {
  // The result is not looked at: without a session the associations are still registered, and
  // regTAV tries to open the session again for each condition.
  ensureSession(1);
  // Without condMutex: the associations take their class lock first.
  return regAssoActiveRes();
}

void ConditionRccp::processClusterCfg() {
  {
    std::lock_guard<std::recursive_mutex> l(cond_mu_);
    if (!ensureSession(1)) return;
    // With the session already open, the subsystem and templates are defined
    // again only when they are not known to exist: a definition that failed
    // when the session opened (the audit log manager not serving yet) would
    // otherwise leave every record of this manager refused until it restarts.
    if (!audit_->subsystemDefined() || !audit_->templatesDefined()) audit_->requestDefinitions(false);
  }
  // Called after the lock is released; regAdjust takes it anew for each condition.
  reRegisterAll(0);
}

int ConditionRccp::regAssoActiveRes() {
  AssociationRccp* a = associations();
  if (!a) {
    ErrorHolder e(rx_error(274, kMsgNoAssociationClass));
    rx_trace_error("ConditionRccp::regAssoActiveRes", e.e);
    return 274;
  }
  return a->registerActiveRes();
}

int ConditionRccp::regCondRcp(const kz_resource_handle_t& h, cu_error_t** err) {
  // The reservation keeps the condition alive through regTAV even if it is undefined meanwhile. As
  // regTAV returns 0 on all its paths, 0x10008 is the one failure a caller sees here; a
  // registration refused by the daemon shows up as an audit record and in MonitorStatus.
  auto* r = static_cast<ConditionRcp*>(findAndReserveRcp(&h));
  if (!r) {
    if (err) *err = rx_error(0x10008, kMsgBadCondition);
    return 0x10008;
  }
  int rc = r->regTAV(err, kRegAudit | kRegAssociation);
  r->unreserve();
  return rc;
}

int ConditionRccp::unregCondRcp(const kz_resource_handle_t& h, cu_error_t** err) {
  auto* r = static_cast<ConditionRcp*>(findAndReserveRcp(&h));
  if (!r) {
    if (err) *err = rx_error(0x10008, kMsgBadCondition);
    return 0x10008;
  }
  int rc = r->unregTAV(err, kRegAudit | kRegAssociation);
  r->unreserve();
  return rc;
}

int ConditionRccp::validateCondRH(const kz_resource_handle_t& h) { return findRcpByHandle(&h) ? 0 : 0x10008; }

int ConditionRccp::validateResourceName(const char* name, cu_error_t** err) {
  if (!name) {
    *err = rx_error(275, kMsgConditionName);
    return 275;
  }
  // Counts blanks so that an empty name and one made of blanks fail the same test: "" gives 0 == 0
  // and two spaces give 2 == 2, while "a b" gives 1 against 3 and passes. A double quote is
  // refused at once. The pointer err must not be null, as it is written without a check.
  std::size_t blanks = 0, n = std::strlen(name);
  for (const char* p = name; *p; ++p) {
    if (*p == '"') {
      *err = rx_error(275, kMsgInvalid, name);
      return 275;
    }
    if (std::isspace(static_cast<unsigned char>(*p))) ++blanks;
  }
  if (blanks == n) {
    *err = rx_error(275, kMsgConditionName);
    return 275;
  }
  try {
    // The name must not be in the table yet. Looking it up can throw; that becomes error 290, so
    // no exception leaves this method.
    if (!rows_where(getResourceTable(), "Name", name).empty()) {
      *err = rx_error(272, kMsgConditionExists, name);
      return 272;
    }
  } catch (const std::exception& e) {
    *err = norq_rmf::RMMapExceptionToError(e);
    return 290;
  }
  return 0;
}

int ConditionRccp::validateTAVregSyntax(const char* cls, const char* selection, const char* expr, const char* rearm,
                                        const kz_array_t* nodeNames, cu_error_t** err) {
  mc_sess_hndl_t s = sessions_->handle(1);
  // Leaves *err untouched. defineResource lets 306 pass and stores the condition untested, while
  // setAttributeValues refuses the change, so the two callers must keep telling 306 and 307 apart.
  if (!s) return 306;
  std::string sel = build_reg_sel_str(selection ? selection : "", nodeNames);
  mc_reg_rsp_t* rsp = nullptr;
  int rc = mc_reg_event_select_bp(s, &rsp, MC_REG_OPTS_NO_REG, cls, sel.empty() ? nullptr : sel.c_str(), nullptr, 0,
                                  expr, rearm && *rearm ? rearm : nullptr, cond_event_cb, nullptr);
  // With MC_REG_OPTS_NO_REG the daemon checks the expressions without registering anything, and
  // 0x30026 is the answer taken as valid. Other answers, an error number of 0 included, end as 307
  // below.
  if (rc == 0 && rsp && rsp->mc_error.mc_errnum == 0x30026) {
    mc_free_response(rsp);
    return 0;
  }
  // The text is copied before the response that holds it is freed.
  std::string text = rc ? last_error_text() : rsp && rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "";
  mc_free_response(rsp);
  *err = rx_error(307, kMsgTavError, text.c_str());
  return 307;
}

// ---------------------------------------------------------------- audit

void ConditionRccp::makeAuditRecord(AuditRecord& r) { audit_->write(r); }

void ConditionRccp::packLog(std::uint32_t kind, const std::string& cond, const std::string& rsrc,
                            const std::string& err, const std::string& node) {
  AuditRecord r = condition_record(kind, cond, rsrc, err, node);
  makeAuditRecord(r);
}

void ConditionRccp::packEventLog(std::int64_t micros, std::uint32_t flags, const std::string& cond,
                                 const std::string& rsrc, const std::string& node) {
  AuditRecord r = event_record(micros, flags, cond, rsrc, node);
  makeAuditRecord(r);
}

// ---------------------------------------------------------------- define and undefine

void ConditionRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                   rm_attribute_value* values, unsigned count) {
  // Held from the checks to the new row, so that two defines cannot both find the same name free.
  // The work goes in steps: check the values one by one, check them together, try the expressions
  // at the daemon, then add the row. The first error ends the checks and refuses the whole
  // request.
  std::lock_guard<std::recursive_mutex> l(cond_mu_);
  const RMPersAttrDefs* d = defs();
  std::uint64_t nodeId = getRmcp() ? getRmcp()->getNodeId() : 0;
  std::set<int> given;
  const char* cls = nullptr;
  const char* expr = nullptr;
  const char* rearm = nullptr;
  const char* selection = nullptr;
  const kz_array_t* nodeNames = nullptr;
  int scope = 1;
  cu_error_t* err = nullptr;
  const DefineRules rules{d, kCdAttrCount, condition_required, condition_not_at_define, kCdNodeIDs, kCdLocked, 0x18004};
  for (unsigned i = 0; i < count && !err; ++i) {
    int id = values[i].rm_attribute_id;
    const kz_value_t& x = values[i].rm_value;
    if ((err = defineValueError(rules, values[i], given, nodeId))) break;
    if (id == kCdName) validateResourceName(x.ptr_char, &err);
    else if (id == kCdResourceClass) cls = x.ptr_char;
    else if (id == kCdEventExpression) expr = x.ptr_char;
    else if (id == kCdRearmExpression) rearm = x.ptr_char;
    else if (id == kCdSelectionString) selection = x.ptr_char;
    else if (id == kCdNodeNames) nodeNames = x.ptr_array;
    else if (id == kCdImmediateEvaluate && x.val_uint32 >= 2) err = rx_error(0x1000f, kMsgImmediate);
    else if (id == kCdSeverity && x.val_uint32 >= 3) err = rx_error(0x1000f, kMsgSeverity);
    else if (id == kCdManagementScope) {
      if (!CondSessions::valid(x.val_int32)) err = rx_error(0x1000f, kMsgScope);
      else scope = x.val_int32;
    }
  }
  // Tested after the loop because the scope may come after the node names in the request. An empty
  // list of names is accepted with scope 1.
  if (!err && scope == 1 && nodeNames && nodeNames->count) err = rx_error(0x1000f, kMsgInvalid, "NodeNames");
  if (!err) err = missingRequired(rules, given);
  if (!err) {
    cu_error_t* syntax = nullptr;
    if (validateTAVregSyntax(cls, selection, expr, rearm, nodeNames, &syntax) == 307) err = syntax;
  }
  if (err) return refuseDefine(rsp, "ConditionRccp::defineResource", err);
  std::vector<rm_attribute_value> extra;
  // Variety is not allowed in a request, so it is added here with the value 0.
  kz_value_t variety{};
  extra.push_back({kCdVariety, KZ_UINT32, variety});
  std::string dyn;
  if (!given.count(kCdDynamicAttribute)) {
    // Without a DynamicAttribute in the request, it is taken from the event expression. The value
    // points into dyn, which therefore has to stay unchanged until addResource returns.
    dyn = first_variable(expr);
    kz_value_t v{};
    v.ptr_char = dyn.data();
    extra.push_back({kCdDynamicAttribute, KZ_CHAR_PTR, v});
  }
  // The attribute id for the node id is passed just when the client gave no NodeIDs; -1 says there
  // is nothing to fill in.
  kz_resource_handle_t h{};
  if (!addResource(rsp, "ConditionRccp::defineResource", d, values, count, std::move(extra),
                   given.count(kCdNodeIDs) ? -1 : kCdNodeIDs, nodeId,
                   [this, scope](const kz_resource_handle_t* handle) { return new ConditionRcp(handle, this, scope); },
                   &h, nullptr))
    return;
  answerDefined(rsp, h);
}

void ConditionRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                      kz_resource_handle_t* handles, unsigned count) {
  // Handles of undefined conditions for which isBoundTo was true; they are reported at the end,
  // after both locks are released.
  std::vector<kz_resource_handle_t> bound;
  bool anyGone = false;
  {
    // One lock order everywhere: the association class first, then condMutex.
    AssociationRccp* a = associations();
    std::unique_ptr<lockRccp> al;
    if (a) al = std::make_unique<lockRccp>(a);
    std::lock_guard<std::recursive_mutex> l(cond_mu_);
    for (unsigned i = 0; i < count; ++i) {
      // From here on the condition is reserved, so each way out of this pass has to unreserve it.
      // Each handle is answered by itself: one refusal does not stop the others.
      auto* r = static_cast<ConditionRcp*>(findAndReserveRcp(&handles[i]));
      if (!r) {
        refuseUndefine(rsp, handles[i], 0x10008, kMsgNoHandle);
        continue;
      }
      if (!caller_owns(rsp, r)) {
        r->unreserve();
        refuseUndefine(rsp, handles[i], 0x18000, kMsgNotOwner);
        continue;
      }
      if (r->checkIsLocked()) {
        r->unreserve();
        refuseUndefine(rsp, handles[i], 0x1000f, kMsgLockedUndefine);
        continue;
      }
      cu_error_t* err = nullptr;
      if (r->undefineThisFromTable(&err) != 0) {
        r->unreserve();
        rsp->UndefineResourcesResponse(&handles[i], err);
        cu_rel_error_1(err);
        continue;
      }
      cu_rel_error_1(err);
      // Marked while both locks are held, so a registration or event that comes later sees the
      // mark and leaves the condition alone. The binding is noted before the association class
      // drops its entries for the handle. Our own reservation is given back before deleteRcp.
      r->markDeleted();
      if (r->isBoundTo()) bound.push_back(handles[i]);
      if (a) a->deleteRHfromTable(1, handles[i]);
      r->unreserve();
      r->deleteRcp();
      rsp->UndefineResourcesResponse(&handles[i], nullptr);
      anyGone = true;
    }
  }
  rsp->ResponseComplete();
  reportUndefined(anyGone, bound, 16);
}

void ConditionRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  std::lock_guard<std::recursive_mutex> l(cond_mu_);
  RxRccp::enumerateResources(rsp);
}

void ConditionRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  std::lock_guard<std::recursive_mutex> l(cond_mu_);
  RxRccp::enumerateSelectResources(rsp, select);
}

void ConditionRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) {
  {
    std::lock_guard<std::recursive_mutex> l(cond_mu_);
    // Unlike processClusterCfg, a refresh asks for the audit definitions even when they are known
    // to exist.
    if (ensureSession(1)) audit_->requestDefinitions(true);
  }
  reRegisterAll(0);
  rsp->SimpleResponse(nullptr);
}

// ---------------------------------------------------------------- class attributes

// ---------------------------------------------------------------- events

namespace {

// Errors that concern one node: they put the node on the condition's error list, while other
// errors mark the condition itself as failed.
bool per_node_error(std::uint32_t e) {
  switch (e) {
    case 0x40003: case 0x40004: case 0x4000a: case 0x4000b: case 0x4000c: case 0x4000d: case 0x40010:
    case 0x40017:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ConditionRccp::cond_event_cb(mc_sess_hndl_t, mc_event_2_t* event, void* arg) {
  auto* token = static_cast<CondToken*>(arg);
  if (!token || !event) {
    mc_free_response(event);
    return;
  }
  // The token holds a handle, not a pointer to the condition, so an event that arrives after the
  // undefine finds null here. The reservation keeps a found condition alive until the event is
  // handled.
  auto* r = static_cast<ConditionRcp*>(token->rccp->findAndReserveRcp(&token->handle));
  if (r && !r->deleted() && !token->rccp->shuttingDown()) {
    try {
      token->rccp->handleEvent(*r, event);
    } catch (const std::exception& e) {
      ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
      rx_trace_error("cond_event_cb", m.e);
    }
  }
  if (r) r->unreserve();
  // The event belongs to this callback, and this is its single release after handling. What
  // handleEvent takes from it by pointer is valid just until then.
  mc_free_response(event);
}

void ConditionRccp::handleEvent(ConditionRcp& r, mc_event_2_t* e) {
  const char* node = e->mc_node_name ? e->mc_node_name : "";
  EventOccur occ;
  bool resumed = false, removed = false, suppressed = false, isTrue = true, query = false;
  std::uint32_t err = e->mc_error.mc_errnum;
  rx_trace_info("event of registration %u: flags 0x%x, error 0x%x %s, %u attributes", e->mc_registration_id,
                e->mc_event_flags, err, e->mc_error.mc_error_msg ? e->mc_error.mc_error_msg : "",
                static_cast<unsigned>(e->mc_attr_count));
  if (err) {
    occ.kind = 1;
    if (per_node_error(err)) {
      // addErrorNode is false for a node already listed, so repeated errors of one node are
      // reported once. The 0x20 forces the report because the status number may stay the same:
      // with one node in error it has bit 4, and a second node changes the list but not that bit.
      if (r.addErrorNode(node)) r.updateMonitorStatus(0x20);
    } else {
      r.setEventError(true);
      r.updateMonitorStatus(0);
    }
  } else {
    r.setEventError(false);
    // A good event from a node on the error list means that its monitoring has resumed, which
    // gives record 33 below.
    if (r.clearErrorNode(node)) {
      r.updateMonitorStatus(0x20);
      resumed = true;
    } else {
      r.updateMonitorStatus(0);
    }
    std::uint32_t f = e->mc_event_flags;
    isTrue = !(f & MC_EVENT_EXPR_FALSE);
    if (f & MC_EVENT_REFRESH) resumed = true;
    if (f & MC_EVENT_UNASSIGN) removed = true;
    // Such an event carries no value worth keeping: kind 2 keeps the value out of EventOccurred,
    // and suppressed holds back the event record and the response.
    if (f & MC_EVENT_UNASSIGN_NO_MATCH) {
      occ.kind = 2;
      suppressed = true;
    }
    if (f & MC_EVENT_UNASSIGN_NO_GROUP) suppressed = true;
    if (f & MC_EVENT_QUERY_EVENT) query = true;
  }
  std::string rsrcName = "Unknown_Resource_Name";
  const kz_array_t* nodeNameList = nullptr;
  for (std::uint32_t i = 0; i < e->mc_attr_count; ++i) {
    const mc_attribute_t& a = e->mc_attrs[i];
    if (!a.mc_at_name) continue;
    // The type is tested before the union is read, so an attribute of the same name but another
    // type is ignored.
    if (std::strcmp(a.mc_at_name, "Name") == 0 && a.mc_at_dtype == KZ_CHAR_PTR && a.mc_at_value.ptr_char)
      rsrcName = a.mc_at_value.ptr_char;
    if (std::strcmp(a.mc_at_name, "NodeNameList") == 0 && a.mc_at_dtype == KZ_CHAR_PTR_ARRAY)
      nodeNameList = a.mc_at_value.ptr_array;
  }
  occ.errNum = static_cast<std::int32_t>(err);
  if (err && e->mc_error.mc_error_msg) occ.errText = e->mc_error.mc_error_msg;
  occ.flags = static_cast<std::int32_t>(e->mc_event_flags);
  occ.sec = e->mc_tv_sec;
  occ.usec = e->mc_tv_usec;
  // A handle of all ones means that the event names no resource.
  static const kz_resource_handle_t kInvalid = {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  occ.haveHandle = std::memcmp(&e->mc_rsrc_hndl, &kInvalid, sizeof kInvalid) != 0;
  occ.handle = e->mc_rsrc_hndl;
  occ.rsrcName = rsrcName;
  occ.nodeName = node;
  // The first attribute is taken as the watched one; Name and NodeNameList, requested in regTAV_I,
  // come along as extras.
  if (!err && occ.kind != 2 && e->mc_attr_count) {
    occ.dataType = static_cast<std::int32_t>(e->mc_attrs[0].mc_at_dtype);
    occ.valueSd = value_to_sd(e->mc_attrs[0].mc_at_dtype, e->mc_attrs[0].mc_at_value);
  }
  // occ is moved from here; the code below reads the event itself.
  r.updateEventOccur(std::move(occ));
  std::string condName = r.name();
  if (err) {
    packLog(32, condName, "", e->mc_error.mc_error_msg ? e->mc_error.mc_error_msg : "", node);
    return;
  }
  // The answer to a query refreshes EventOccurred but is no new event, so it writes no record and
  // starts no response.
  if (query) return;
  static const int kRead[] = {kCdName, kCdSeverity, kCdResourceClass, kCdEventExpression, kCdRearmExpression};
  kz_value_t v[5] = {};
  // If the row cannot be read, the event still goes on with placeholder texts and severity 3, one
  // above the highest value that define accepts.
  bool have = false;
  try {
    have = r.readAttrs(kRead, 5, v, nullptr);
  } catch (...) {
  }
  std::string name = have ? text_of(v[0]) : "Unknown_Resource_Name";
  std::uint32_t severity = have ? v[1].val_uint32 : 3;
  std::string cls = have ? text_of(v[2]) : "Unknown_Resource_Name";
  // A rearm event shows the rearm expression, other events the event expression. text_of has made
  // copies, so the values can be freed below.
  std::string expr = have ? text_of((e->mc_event_flags & MC_EVENT_RE_ARM) ? v[4] : v[3]) : "Unknown_Resource_Name";
  if (have)
    for (int i = 0; i < 5; ++i) free_read(defs()[kRead[i]].dataType, v[i]);
  // Widened before the multiplication so that it cannot overflow 32 bits: 5 s and 250000 us give
  // 5250000.
  std::int64_t micros = static_cast<std::int64_t>(e->mc_tv_sec) * 1000000 + e->mc_tv_usec;
  if (resumed) packLog(33, name, "", "", node);
  if (isTrue && !suppressed) packEventLog(micros, e->mc_event_flags, name, rsrcName, node);
  if (removed) packLog(34, name, rsrcName, "", node);
  // An expression that is false or a suppressed event has had its records; it must not start a
  // response.
  if (!isTrue || suppressed) return;
  // Display names, from the local session.
  std::string classDisplay, attrDisplay;
  bool haveClass = false, haveAttr = false;
  if (mc_sess_hndl_t local = sessions_->handle(1)) {
    mc_qdef_rsrc_class_rsp_t* c = nullptr;
    std::uint32_t n = 0;
    if (mc_qdef_resource_class_bp(local, &c, &n, 0, cls.c_str()) == 0 && n && c[0].mc_error.mc_errnum == 0 &&
        c[0].mc_display_name) {
      classDisplay = c[0].mc_display_name;
      haveClass = true;
    }
    mc_free_response(c);
    if (e->mc_attr_count && e->mc_attrs[0].mc_at_name) {
      mc_qdef_dattr_rsp_t* d = nullptr;
      const char* names[] = {e->mc_attrs[0].mc_at_name};
      if (mc_qdef_d_attribute_bp(local, &d, &n, 0, cls.c_str(), 0, names, 1) == 0 && n &&
          d[0].mc_error.mc_errnum == 0 && d[0].mc_display_name) {
        attrDisplay = d[0].mc_display_name;
        haveAttr = true;
      }
      mc_free_response(d);
    }
  }
  // Gathers what the responses need. Display names are null when the daemon gave none. They point
  // into local strings, and the value and node list point into the event, so info must not outlive
  // this call.
  CondEventInfo info;
  info.conditionHandle = *r.getResourceHandle();
  info.conditionName = name;
  info.nodeName = node;
  info.nodeNameList = nodeNameList;
  info.severity = severity;
  info.resourceHandle = e->mc_rsrc_hndl;
  info.resourceName = rsrcName;
  info.classDisplayName = haveClass ? classDisplay.c_str() : nullptr;
  info.className = cls;
  info.attrDisplayName = haveAttr ? attrDisplay.c_str() : nullptr;
  info.sec = static_cast<std::int32_t>(e->mc_tv_sec);
  info.usec = e->mc_tv_usec;
  info.flags = e->mc_event_flags;
  info.expression = expr;
  if (e->mc_attr_count) {
    info.attrName = e->mc_attrs[0].mc_at_name;
    info.dataType = e->mc_attrs[0].mc_at_dtype;
    info.value = e->mc_attrs[0].mc_at_value;
  }
  if (AssociationRccp* a = associations()) a->propagateEvent(info);
  else {
    ErrorHolder m(rx_error(274, kMsgNoAssociationClass));
    rx_trace_error("cond_event_cb", m.e);
  }
}

}  // namespace reaction
