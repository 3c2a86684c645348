/*
 * Implements one condition: its registration with the monitoring daemon, its monitor status, its
 * last event and the reading and changing of its stored attributes. Associations and clients each
 * hold a count; the first user registers the condition through regTAV and regTAV_I, and the last
 * to leave drops it through unregTAV. Events and registration changes meet in updateMonitorStatus
 * and updateEventOccur, which publish through reportDynAttributeValues. The class's condMutex
 * guards registration and attribute changes, while mu_ guards the status, the error nodes and the
 * last event. An accepted change of a watched attribute ends in dropping and renewing the
 * registration.
 */
#include "reactiond/condition/condition_rcp.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "platform/norq_rmf/rm_errors.h"
#include "reactiond/condition/condition_defs.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/event_env.h"
#include "reactiond/core/last_error.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

namespace {

const RMPersAttrDefs* defs() { return condition_class_def()->persRsrcAttrs; }
// Gives "" for an id outside the table, so the error messages can name an attribute before its id
// has been checked.
const char* attr_name(int id) { return id >= 0 && id < kCdAttrCount ? defs()[id].pName : ""; }

// Accepts a null error and then returns an empty text. The message is copied before its buffer is
// released.
std::string error_text(const cu_error_t* e) {
  char* t = nullptr;
  std::string s;
  if (e && cu_get_errmsg_1(e, &t) == 0 && t) s = t;
  cu_rel_errmsg_1(t);
  return s;
}

// A change of one of these alters what the daemon evaluates, so it needs a new trial and a new
// registration. The scope has the same effect but is tracked apart, since it also selects the
// session.
bool registration_attr(int id) {
  return id == kCdResourceClass || id == kCdSelectionString || id == kCdEventExpression ||
         id == kCdRearmExpression || id == kCdNodeNames;
}

// Owned values read from the row, freed at the end of the scope.
struct Read {
  // ids and vals run in parallel and must have the same length when the destructor runs. Clearing
  // ids after a failed read leaves it nothing to free.
  std::vector<int> ids;
  std::vector<kz_value_t> vals;
  ~Read() {
    for (std::size_t i = 0; i < ids.size(); ++i) free_read(defs()[ids[i]].dataType, vals[i]);
  }
  kz_value_t* of(int id) {
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return &vals[i];
    return nullptr;
  }
};

// A structured-data value under construction, owning its arrays.
struct SdBuild {
  // Strings and arrays in the elements are borrowed; what the builder itself owns is the memory
  // listed in blocks and the buffer built.
  std::vector<kz_sd_element_t> e;
  std::vector<void*> blocks;
  std::vector<unsigned char> built;
  ~SdBuild() {
    for (void* p : blocks) std::free(p);
  }
  void add(std::uint32_t t, kz_value_t v) {
    kz_sd_element_t x{};
    x.type = t;
    x.value = v;
    e.push_back(x);
  }
  // Lays the count and the elements out in one buffer. The returned pointer lives as long as the
  // builder and is made invalid by another call, so sd() comes after the last add().
  kz_structured_data_t* sd() {
    built.assign(KZ_SD_SIZE(e.size()), 0);
    auto* s = reinterpret_cast<kz_structured_data_t*>(built.data());
    s->count = static_cast<std::uint32_t>(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) s->elements[i] = e[i];
    return s;
  }
};

}  // namespace

ConditionRcp::ConditionRcp(const kz_resource_handle_t* handle, ConditionRccp* rccp, int scope)
    : RMRcp(handle, rccp, 1), scope_(scope) {}

ConditionRcp::~ConditionRcp() {
  // A registration that still exists goes with the condition (the session
  // may be gone already at shutdown; then there is nothing to drop).
  if (registered_) {
    mc_sess_hndl_t s = conditions()->sessions().handle(scope_);
    if (s) unregTAV_I(s, nullptr);
  }
  // The value of the last event is a raw pointer that this object owns.
  free_sd(last_.valueSd);
}

ConditionRccp* ConditionRcp::conditions() const { return static_cast<ConditionRccp*>(getRccp()); }

// Fails in two ways: an exception sets *err, while a false from read_row leaves *err as it was.
// Callers that need an error therefore make their own when it is still null. Values that were read
// belong to the caller, who frees them with free_read.
bool ConditionRcp::readAttrs(const int* ids, unsigned n, kz_value_t* out, cu_error_t** err) {
  try {
    return read_row(getRccp()->getResourceTable(), defs(), *getResourceHandle(), ids, n, out);
  } catch (const std::exception& e) {
    if (err) *err = norq_rmf::RMMapExceptionToError(e);
    return false;
  }
}

std::string ConditionRcp::name() {
  int id = kCdName;
  kz_value_t v{};
  if (!readAttrs(&id, 1, &v, nullptr)) return "";
  std::string s = text_of(v);
  free_read(KZ_CHAR_PTR, v);
  return s;
}

bool ConditionRcp::checkIsLocked() {
  int id = kCdLocked;
  kz_value_t v{};
  // When the row cannot be read, the condition counts as locked, so an undefine or change is
  // refused rather than let through.
  if (!readAttrs(&id, 1, &v, nullptr)) return true;
  return v.val_int32 == 1;
}

// ---------------------------------------------------------------- registration

int ConditionRcp::regTAV(cu_error_t** err, int opts) {
  ConditionRccp* c = conditions();
  std::lock_guard<std::recursive_mutex> l(c->condMutex());
  // A deleted condition takes no new users; the caller gets 0 and no error.
  if (deleted_) return 0;
  // With kRegAgain the same users stay and the registration alone is renewed, so the counts are
  // left as they are.
  if (!(opts & kRegAgain)) {
    // Each count has its own status bit: a client that starts monitoring a
    // condition already registered for an association shows in the status.
    bool rose = false;
    // Just the step from 0 to 1 counts as a rise. The update then shows the interim state: a first
    // association gives status 8, wanted but not registered, and the update after a successful
    // registration turns it into 1.
    if (opts & kRegAssociation) rose |= ++assocCount_ == 1;
    if (opts & kRegClient) rose |= ++clientCount_ == 1;
    if (rose) updateMonitorStatus(0);
    // Another user already holds the registration (or the retry of one that
    // failed is regAdjust's, at the next session change).
    if (assocCount_ + clientCount_ >= 2) return 0;
  }
  // A re-registration of one still registered would make a second
  // registration whose every event arrives twice.
  if (registered_) return 0;
  // ensureSession also serves a scope whose session was not needed until now. Status 3 of the
  // session gives record 36; other failures give record 2 or, without kRegAudit, an error to the
  // caller.
  int scope = scope_;
  if (!c->ensureSession(scope)) {
    if (c->sessions().status(scope) == 3) {
      if (opts & kRegAudit) c->packLog(36, name(), "", "", "");
    } else {
      // A session of the scope cannot be had (a peer-domain condition on a
      // node outside a domain): the registration failed, for the reason the
      // client library gave.
      std::string why = last_error_text();
      if (opts & kRegAudit) c->packLog(2, name(), "", why, "");
      else if (err && !*err) *err = rx_error(307, kMsgTavError, why.c_str());
    }
    updateMonitorStatus(0);
    return 0;
  }
  cu_error_t* e = nullptr;
  int rc = regTAV_I(c->sessions().handle(scope), &e);
  // A failure written as an audit record is not handed on as well: the caller
  // would trace it a second time.
  if (opts & kRegAudit) {
    if (rc == 0) c->packLog(1, name(), "", "", "");
    else c->packLog(2, name(), "", error_text(e), "");
    cu_rel_error_1(e);
  } else if (e && err && !*err) {
    *err = e;
  } else {
    cu_rel_error_1(e);
  }
  updateMonitorStatus(0);
  // Returns 0 even when the daemon refused: the user stays counted, so regAdjust can try again at
  // the next session change. The failure is told by the record, *err and the status.
  return 0;
}

int ConditionRcp::regTAV_I(mc_sess_hndl_t session, cu_error_t** err) {
  // A new attempt starts without the error of an earlier registration.
  eventError_ = false;
  Read r;
  r.ids = {kCdResourceClass, kCdSelectionString, kCdEventExpression, kCdRearmExpression, kCdNodeNames};
  r.vals.resize(r.ids.size());
  if (!readAttrs(r.ids.data(), static_cast<unsigned>(r.ids.size()), r.vals.data(), err)) {
    registered_ = false;
    return 290;
  }
  // The texts are copied out of the row; r frees the values it read when the method ends.
  std::string cls = text_of(*r.of(kCdResourceClass));
  std::string sel = build_reg_sel_str(text_of(*r.of(kCdSelectionString)), r.of(kCdNodeNames)->ptr_array);
  std::string expr = text_of(*r.of(kCdEventExpression));
  std::string rearm = text_of(*r.of(kCdRearmExpression));
  // Rearm events are asked for just when there is a rearm expression; an empty one is passed on as
  // null below.
  unsigned opts = MC_REG_OPTS_IMMED_EVAL | (rearm.empty() ? 0 : MC_REG_OPTS_REARM_EVENT);
  // Name and NodeNameList of the watched resources come with every event when
  // the class has them.
  std::vector<const char*> names;
  // The class is looked up through the local session, whatever the condition's scope. An attribute
  // that the class lacks must be left out of the list, and without a local session the
  // registration goes on with no extra attributes.
  if (mc_sess_hndl_t local = conditions()->sessions().handle(1)) {
    for (const char* n : {"Name", "NodeNameList"}) {
      mc_qdef_pattr_rsp_t* rsp = nullptr;
      std::uint32_t count = 0;
      if (mc_qdef_p_attribute_bp(local, &rsp, &count, 1, cls.c_str(), 0, &n, 1) == 0 && count &&
          rsp[0].mc_error.mc_errnum == 0)
        names.push_back(n);
      mc_free_response(rsp);
    }
  }
  mc_reg_rsp_t* rsp = nullptr;
  int rc = mc_reg_event_select_bp(session, &rsp, opts, cls.c_str(), sel.empty() ? nullptr : sel.c_str(),
                                  names.data(), static_cast<std::uint32_t>(names.size()), expr.c_str(),
                                  rearm.empty() ? nullptr : rearm.c_str(), ConditionRccp::cond_event_cb,
                                  conditions()->tokenFor(*getResourceHandle()));
  // Both have to be good: rc tells whether the call worked, the error number in the response
  // whether the daemon accepted the registration.
  if (rc == 0 && rsp && rsp->mc_error.mc_errnum == 0) {
    regId_ = rsp->mc_registration_id;
    registered_ = true;
    mc_free_response(rsp);
    return 0;
  }
  std::string text = rc ? last_error_text() : rsp && rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "";
  mc_free_response(rsp);
  regId_ = 0;
  registered_ = false;
  if (err) *err = rx_error(307, kMsgTavError, text.c_str());
  return 307;
}

int ConditionRcp::unregTAV(cu_error_t** err, int opts) {
  ConditionRccp* c = conditions();
  std::lock_guard<std::recursive_mutex> l(c->condMutex());
  if (deleted_) return 0;
  if (!(opts & kRegAgain)) {
    // The early returns keep a count from falling below 0 when a stop arrives without a matching
    // start.
    if (assocCount_ == 0 && clientCount_ == 0) return 0;
    if (opts & kRegAssociation) {
      if (assocCount_ == 0) return 0;
      if (--assocCount_ == 0) updateMonitorStatus(0);
    }
    if (opts & kRegClient) {
      if (clientCount_ == 0) return 0;
      if (--clientCount_ == 0) updateMonitorStatus(0);
    }
  }
  // With another user left the registration stays. Example: one association and one client; when
  // the client stops, the counts are 1 and 0, and just status bit 2 or 0x10 goes.
  if ((opts & kRegAgain) || assocCount_ + clientCount_ == 0) {
    // May be false although there were users, for instance after a lost session; the event mark
    // and node list are still cleared below.
    if (registered_) {
      cu_error_t* e = nullptr;
      int rc = unregTAV_I(c->sessions().handle(scope_), &e);
      if (opts & kRegAudit) {
        if (rc == 0) c->packLog(3, name(), "", "", "");
        else c->packLog(4, name(), "", error_text(e), "");
        cu_rel_error_1(e);
      } else if (e && err && !*err) {
        *err = e;
      } else {
        cu_rel_error_1(e);
      }
    }
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      // EventOccurred then reads 0, while the details of the last event stay until clearEvent or
      // the next event.
      occurred_ = false;
    }
    // 0x40 empties the list of error nodes even under kRegAgain, when the counts are not 0: the
    // nodes belonged to the old registration.
    updateMonitorStatus(0x40);
  }
  return 0;
}

int ConditionRcp::unregTAV_I(mc_sess_hndl_t session, cu_error_t** err) {
  if (!registered_) return 0;
  // The id is saved and the state cleared before the daemon is asked, so the condition counts as
  // unregistered even when the call fails. With no session there is nothing to tell the daemon,
  // and that is a success.
  std::uint32_t id = regId_;
  regId_ = 0;
  registered_ = false;
  eventError_ = false;
  if (!session) return 0;
  mc_reg_rsp_t* rsp = nullptr;
  int rc = mc_unreg_event_bp(session, &rsp, id);
  bool ok = rc == 0 && rsp && rsp->mc_error.mc_errnum == 0;
  std::string text = rc ? last_error_text() : rsp && rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "";
  mc_free_response(rsp);
  if (ok) return 0;
  if (err) *err = rx_error(307, kMsgTavError, text.c_str());
  return 308;
}

void ConditionRcp::regAdjust(int scope) {
  ConditionRccp* c = conditions();
  std::lock_guard<std::recursive_mutex> l(c->condMutex());
  // Acts just on conditions that someone wants and that have no registration, so it can be called
  // for the whole class. A scope of 0 matches all; another must equal the condition's own.
  if (deleted_ || assocCount_ + clientCount_ == 0 || registered_) return;
  if (scope != 0 && scope != scope_) return;
  if (c->ensureSession(scope_)) {
    cu_error_t* e = nullptr;
    int rc = regTAV_I(c->sessions().handle(scope_), &e);
    // Record 20 marks a renewed registration, where a first one writes record 1.
    if (rc == 0) c->packLog(20, name(), "", "", "");
    else c->packLog(2, name(), "", error_text(e), "");
    cu_rel_error_1(e);
  }
  updateMonitorStatus(0);
}

void ConditionRcp::rptSessLost(int scope) {
  ConditionRccp* c = conditions();
  if (deleted_ || scope != scope_ || assocCount_ + clientCount_ == 0) return;
  // The record goes through the local session, so it is written just when that one is open.
  if (c->sessions().open(1)) c->packLog(36, name(), "", "", "");
  // No call to the daemon: the registration went with the session. Clearing the mark is what
  // allows regAdjust to register again.
  registered_ = false;
  updateMonitorStatus(0);
}

int ConditionRcp::undefineThisFromTable(cu_error_t** err) {
  // Unregisters before the row goes, since the audit record reads the condition's name from that
  // row. kRegAgain drops the registration whatever the counts are.
  if (isMonitored()) unregTAV(err, kRegAgain | kRegAudit);
  try {
    getRccp()->getResourceTable()->deleteRowByHandle(*getResourceHandle());
  } catch (const std::exception& e) {
    if (err) *err = norq_rmf::RMMapExceptionToError(e);
    return 289;
  }
  return 0;
}

// ---------------------------------------------------------------- status and events

int ConditionRcp::monitorStatus() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return monitorStatus_;
}

void ConditionRcp::updateMonitorStatus(int extra) {
  bool report;
  {
    std::lock_guard<std::recursive_mutex> l(mu_);
    // The status is a set of bits: 1 and 2 for an association and a client being served, 4 for
    // nodes in error, 8 and 0x10 for an association and a client wanting a registration that is
    // not there or has failed. With both kinds of user, a good registration and one bad node it is
    // 1 + 2 + 4 = 7; after an error of the whole condition it is 4 + 8 + 16 = 28.
    int assoc = assocCount_, client = clientCount_;
    if ((assoc == 0 && client == 0) || (extra & 0x40)) nodes_.clear();
    bool ok = registered_ && !eventError_;
    int s = (assoc > 0 && ok ? 1 : 0) | (client > 0 && ok ? 2 : 0) | (nodes_.errorCount() ? 4 : 0) |
            (assoc > 0 && !ok ? 8 : 0) | (client > 0 && !ok ? 0x10 : 0);
    // 0x20 asks for a report even if the number is the same, for changes that show just in the
    // node list.
    report = s != monitorStatus_ || (extra & 0x20);
    monitorStatus_ = s;
  }
  if (report && testMonitoringFlag(kCdMonitorStatus)) {
    rm_attribute_id_t id = kCdMonitorStatus;
    reportDynAttributeValues(&id, 1, nullptr);
  }
}

bool ConditionRcp::addErrorNode(const char* node) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // False for a node already listed, so the caller reports a node once.
  if (nodes_.contains(node)) return false;
  return nodes_.add(node, 1);
}

bool ConditionRcp::clearErrorNode(const char* node) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return nodes_.remove(node);
}

void ConditionRcp::clearEvent() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Freed first, because the assignment would overwrite the pointer and lose the memory.
  free_sd(last_.valueSd);
  last_ = EventOccur{};
  occurred_ = false;
}

void ConditionRcp::updateEventOccur(EventOccur&& occ) {
  {
    std::lock_guard<std::recursive_mutex> l(mu_);
    free_sd(last_.valueSd);
    last_ = std::move(occ);
    // The move copies the raw pointer; clearing it here leaves last_ as its one owner.
    occ.valueSd = nullptr;
    occurred_ = true;
  }
  if (testMonitoringFlag(kCdEventOccurred)) {
    rm_attribute_id_t id = kCdEventOccurred;
    reportDynAttributeValues(&id, 1, nullptr);
  }
}

void ConditionRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                            norq_rmf2v::RMAttributeValueResponse* rsp) {
  // Held until the values are sent, because the elements point at strings inside nodes_ and last_
  // without copying them. mu_ is recursive, so callers may already hold it.
  std::lock_guard<std::recursive_mutex> l(mu_);
  std::vector<rm_attribute_value> out;
  std::set<int> seen;
  // Declared outside the loop because the values in out point into them until the send at the end.
  SdBuild status, event;
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    // Skips ids outside the three, ids that nobody monitors and repeats. A repeat would add its
    // elements a second time to the same builder.
    if (id < 0 || id > 2 || !testMonitoringFlag(id) || !seen.insert(id).second) continue;
    rm_attribute_value v{id, KZ_UINT32, {}};
    if (id == kCdConfigChanged) {
      // Reading resets the flag in one step, so a change is handed out once and one made at the
      // same moment is not lost.
      v.rm_value.val_uint32 = configChanged_.exchange(0);
    } else if (id == kCdMonitorStatus) {
      std::size_t n = nodes_.entries().size();
      auto* names = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(n)));
      auto* codes = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(n)));
      // Handed over before the null test, so that if one allocation fails the other is still
      // freed.
      status.blocks.push_back(names);
      status.blocks.push_back(codes);
      if (!names || !codes) {
        // Left out of this report only: the next change of the status reports it again.
        rx_trace_info("MonitorStatus of %u nodes not reported: no memory", static_cast<unsigned>(n));
        continue;
      }
      names->count = codes->count = static_cast<std::uint32_t>(n);
      for (std::size_t k = 0; k < n; ++k) {
        // names and codes are parallel: the error code at place k belongs to the node at place k.
        names->elements[k].ptr_char = const_cast<char*>(nodes_.entries()[k].first.c_str());
        codes->elements[k].val_int32 = nodes_.entries()[k].second;
      }
      kz_value_t x{};
      x.val_int32 = monitorStatus_;
      status.add(KZ_INT32, x);
      x.ptr_array = names;
      status.add(KZ_CHAR_PTR_ARRAY, x);
      x.ptr_array = codes;
      status.add(KZ_INT32_ARRAY, x);
      v.rm_data_type = KZ_SD_PTR;
      v.rm_value.ptr_sd = status.sd();
    } else {
      static const kz_resource_handle_t kInvalid = {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
      kz_value_t x{};
      // The ten elements follow the order of kEventOccurred in condition_defs.cpp; after
      // clearEvent they are sent with Occurred 0.
      x.val_int32 = occurred_ ? 1 : 0;
      event.add(KZ_INT32, x);
      x.val_int32 = last_.errNum;
      event.add(KZ_INT32, x);
      x.ptr_char = const_cast<char*>(last_.errText.c_str());
      event.add(KZ_CHAR_PTR, x);
      x.val_int32 = last_.flags;
      event.add(KZ_INT32, x);
      x.val_int64 = last_.sec;
      event.add(KZ_INT64, x);
      x.val_int64 = last_.usec;
      event.add(KZ_INT64, x);
      x.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(last_.haveHandle ? &last_.handle : &kInvalid);
      event.add(KZ_RSRC_HANDLE_PTR, x);
      x.val_int32 = last_.dataType;
      event.add(KZ_INT32, x);
      x.ptr_char = const_cast<char*>(last_.rsrcName.c_str());
      event.add(KZ_CHAR_PTR, x);
      x.ptr_char = const_cast<char*>(last_.nodeName.c_str());
      event.add(KZ_CHAR_PTR, x);
      // The event's own value follows as further elements. Numbers, strings and arrays up to
      // string arrays are taken over. Another type, or a string or array without a pointer, is
      // replaced by an empty string, so that the elements behind it keep their places.
      for (std::uint32_t k = 0; last_.valueSd && k < last_.valueSd->count; ++k) {
        const kz_sd_element_t& e = last_.valueSd->elements[k];
        bool copy = e.type == KZ_UNKNOWN || (e.type >= KZ_INT32 && e.type <= KZ_CHAR_PTR) ||
                    (e.type >= KZ_INT32_ARRAY && e.type <= KZ_CHAR_PTR_ARRAY);
        if (copy && (e.type < KZ_CHAR_PTR || e.value.ptr)) {
          event.add(e.type, e.value);
        } else {
          kz_value_t empty{};
          empty.ptr_char = const_cast<char*>("");
          event.add(KZ_CHAR_PTR, empty);
        }
      }
      v.rm_data_type = KZ_SD_PTR;
      v.rm_value.ptr_sd = event.sd();
    }
    out.push_back(v);
  }
  if (out.empty()) return;
  // With a response this answers a client's request; without one it is a notification to those who
  // monitor the attribute.
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

// ---------------------------------------------------------------- attributes

void ConditionRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                      unsigned count) {
  std::lock_guard<std::recursive_mutex> l(conditions()->condMutex());
  if (deleted_) {
    ErrorHolder e(rx_error(0x10008, kMsgNoHandle));
    for (unsigned i = 0; i < count; ++i) rsp->AttributeValueErrorResponse(ids[i], e.e);
    rsp->ResponseComplete();
    return;
  }
  std::vector<int> ok = in_range(rsp, ids, count, kCdAttrCount);
  Read r;
  for (int id : ok)
    if (!r.of(id)) r.ids.push_back(id);
  r.vals.resize(r.ids.size());
  cu_error_t* err = nullptr;
  if (!readAttrs(r.ids.data(), static_cast<unsigned>(r.ids.size()), r.vals.data(), &err)) {
    // A read that failed without an error is answered as an unknown handle.
    if (!err) err = rx_error(0x10008, kMsgNoHandle);
    for (int id : ok) rsp->AttributeValueErrorResponse(id, err);
    cu_rel_error_1(err);
    r.ids.clear();
    rsp->ResponseComplete();
    return;
  }
  for (int id : ok) {
    // The value still belongs to r, which frees it after the answers have gone out.
    rm_attribute_value v{id, defs()[id].dataType, *r.of(id)};
    rsp->AttributeValueResponse(&v, 1);
  }
  rsp->ResponseComplete();
}

void ConditionRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                      unsigned count) {
  ConditionRccp* c = conditions();
  std::lock_guard<std::recursive_mutex> l(c->condMutex());
  // One slot per value of the request, null while the value is good. finish answers and releases
  // them, so each slot needs an error of its own.
  std::vector<cu_error_t*> errs(count, nullptr);
  // A request that fails writes nothing: its good values are answered "not
  // changed because of an error in another attribute" (0x18026, message 35),
  // as answering them with no error would tell the client they were set.
  auto finish = [&](bool written, const std::vector<rm_attribute_value>& kept) {
    ErrorHolder notDone(written ? nullptr : rx_error(0x18026, 35));
    for (unsigned i = 0; i < count; ++i) {
      rsp->AttributeIdResponse(values[i].rm_attribute_id, errs[i] ? errs[i] : written ? nullptr : notDone.e);
      cu_rel_error_1(errs[i]);
    }
    rsp->ResponseComplete();
    if (!written) return;
    std::vector<rm_attribute_value> notify;
    for (const auto& v : kept)
      if (testNotificationFlag(v.rm_attribute_id)) notify.push_back(v);
    if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
    if (testMonitoringFlag(kCdConfigChanged)) {
      // Set just before the report, which resets it to 0 as it reads it.
      configChanged_ = 1;
      rm_attribute_id_t id = kCdConfigChanged;
      reportDynAttributeValues(&id, 1, nullptr);
    }
  };
  if (deleted_) {
    for (unsigned i = 0; i < count; ++i) errs[i] = rx_error(0x10008, kMsgNoHandle);
    return finish(false, {});
  }
  // What a condition watches becomes the environment of root's responses: only
  // its owner or root changes it.
  if (!caller_owns(rsp, this)) {
    for (unsigned i = 0; i < count; ++i) errs[i] = rx_error(0x18000, kMsgNotOwner);
    return finish(false, {});
  }
  std::set<int> seen;
  std::vector<rm_attribute_value> kept;
  bool failed = false, regChanged = false, scopeGiven = false, namesGiven = false, dynGiven = false;
  // -1 means that the request does not touch Locked. newScope starts at the present scope, so the
  // checks below work whether or not a scope was given.
  int newScope = scope_, lockTo = -1;
  const kz_array_t* newNames = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    const kz_value_t& x = values[i].rm_value;
    cu_error_t*& e = errs[i];
    // The order matters: the range is tested before defs()[id] is used, and the type before the
    // value is read. Read-only is bit 0x20 of the properties, so NodeIDs with 0x2b is refused
    // here.
    if (!seen.insert(id).second) e = rx_error(0x18004, kMsgTwice, attr_name(id));
    else if (id < 0 || id >= kCdAttrCount) e = rx_error(0x18000, kMsgBadAttrId);
    else if (defs()[id].properties & 0x20) e = rx_error(0x10005, kMsgReadOnly, attr_name(id));
    else if (values[i].rm_data_type != defs()[id].dataType) e = rx_error(0x18005, kMsgWrongType, attr_name(id));
    else if (id == kCdName) c->validateResourceName(x.ptr_char, &e);
    else if (id == kCdImmediateEvaluate && x.val_uint32 >= 2) e = rx_error(0x1000f, kMsgImmediate);
    else if (id == kCdSeverity && x.val_uint32 >= 3) e = rx_error(0x1000f, kMsgSeverity);
    else if (id == kCdManagementScope && !CondSessions::valid(x.val_int32)) e = rx_error(0x1000f, kMsgScope);
    // A negative Locked is refused too, as message 112 says ("must be 0 or 1"):
    // stored, it would be a lock the answer called impossible, read as locked
    // by some checks and as unlocked by others.
    else if (id == kCdLocked && (x.val_int32 < 0 || x.val_int32 > 1)) e = rx_error(0x1000f, kMsgLocked);
    if (e) {
      failed = true;
      continue;
    }
    if (registration_attr(id)) regChanged = true;
    if (id == kCdManagementScope) {
      scopeGiven = true;
      newScope = x.val_int32;
    }
    if (id == kCdNodeNames) {
      namesGiven = true;
      newNames = x.ptr_array;
    }
    if (id == kCdDynamicAttribute) dynGiven = true;
    if (id == kCdLocked) lockTo = x.val_int32;
    kept.push_back(values[i]);
  }
  // A locked condition accepts a change just when the same request sets Locked to 0; both -1 and 1
  // are refused. Other attributes can thus be changed together with the unlocking.
  if (lockTo != 0 && checkIsLocked()) {
    // The whole request is refused for the lock, answered for its first
    // value; the others were not changed because of it.
    for (unsigned i = 0; i < count; ++i) {
      cu_rel_error_1(errs[i]);
      errs[i] = nullptr;
    }
    if (count) errs[0] = rx_error(0x1000f, kMsgLockedChange);
    return finish(false, {});
  }
  Read stored;
  // The stored values fill in what the request leaves out, since the expressions and the scope
  // have to be checked as they will stand after the write.
  stored.ids = {kCdResourceClass, kCdSelectionString, kCdEventExpression, kCdRearmExpression, kCdNodeNames};
  stored.vals.resize(stored.ids.size());
  bool haveStored = false;
  if (!failed && (regChanged || scopeGiven)) {
    cu_error_t* e = nullptr;
    haveStored = readAttrs(stored.ids.data(), static_cast<unsigned>(stored.ids.size()), stored.vals.data(), &e);
    if (!haveStored) {
      stored.ids.clear();
      for (unsigned i = 0; i < count; ++i)
        if (!errs[i] && (registration_attr(values[i].rm_attribute_id) || values[i].rm_attribute_id == kCdManagementScope))
          errs[i] = e ? norq_base::cu_copy_error(e) : rx_error(0x10008, kMsgNoHandle);
      cu_rel_error_1(e);
      failed = true;
    }
  }
  auto given = [&](int id) -> const kz_value_t* {
    for (const auto& v : kept)
      if (v.rm_attribute_id == id) return &v.rm_value;
    return nullptr;
  };
  if (!failed && (scopeGiven || namesGiven)) {
    // Scope 1 and node names exclude each other, even if one of them is already stored: setting
    // the scope to 1 on a condition with stored names is refused.
    const kz_array_t* names = namesGiven ? newNames : stored.of(kCdNodeNames)->ptr_array;
    if (newScope == 1 && names && names->count) {
      for (unsigned i = 0; i < count; ++i)
        if (values[i].rm_attribute_id == kCdNodeNames || values[i].rm_attribute_id == kCdManagementScope)
          errs[i] = rx_error(0x1000f, kMsgInvalid, "NodeNames");
      failed = true;
    }
  }
  std::string dyn;
  if (!failed && regChanged) {
    // Takes the request's value if there is one, otherwise the stored one. If just the rearm
    // expression changes, it is tried together with the stored class, selection and event
    // expression.
    auto pick = [&](int id) { return given(id) ? *given(id) : *stored.of(id); };
    kz_value_t cls = pick(kCdResourceClass), sel = pick(kCdSelectionString), ex = pick(kCdEventExpression),
               re = pick(kCdRearmExpression), nn = pick(kCdNodeNames);
    cu_error_t* e = nullptr;
    int rc = c->validateTAVregSyntax(cls.ptr_char, sel.ptr_char, ex.ptr_char, re.ptr_char, nn.ptr_array, &e);
    if (rc != 0) {
      // Without a session nothing could test the new expression: the change
      // is refused, and refused with an error rather than answered as made.
      if (!e) e = rx_error(307, kMsgTavError, "no session with the monitoring daemon");
      for (unsigned i = 0; i < count; ++i)
        if (!errs[i] && registration_attr(values[i].rm_attribute_id)) errs[i] = norq_base::cu_copy_error(e);
      cu_rel_error_1(e);
      failed = true;
    } else if (given(kCdEventExpression) && !dynGiven) {
      // A new event expression brings a new DynamicAttribute, unless the client set that itself.
      // The string must live until the row is written, as the value below points into it.
      dyn = first_variable(given(kCdEventExpression)->ptr_char);
    }
  }
  if (failed) return finish(false, {});
  std::vector<rm_attribute_value> write = kept;
  if (!dyn.empty()) {
    kz_value_t v{};
    v.ptr_char = dyn.data();
    write.push_back({kCdDynamicAttribute, KZ_CHAR_PTR, v});
  }
  if (!write_resource_row(this, defs(), write.data(), static_cast<unsigned>(write.size()),
                          "ConditionRcp::setAttributeValues", errs))
    return finish(false, {});
  if (regChanged || scopeGiven || namesGiven) {
    // The last event belongs to what was watched before.
    clearEvent();
    if (isMonitored()) {
      cu_error_t* e = nullptr;
      // The order is fixed: both calls take their session from scope_, so the old registration
      // must be dropped before scope_ changes and the new one made after it. From scope 1 to
      // another, the drop goes to session 1 and the registration to the new one.
      unregTAV(&e, kRegAgain | kRegAudit);
      scope_ = newScope;
      regTAV(&e, kRegAgain | kRegAudit);
      cu_rel_error_1(e);
    } else {
      scope_ = newScope;
    }
  }
  finish(true, kept);
}

// Monitoring EventOccurred is what registers the condition's events with the
// monitoring daemon.
void ConditionRcp::startMonitoring(rm_attribute_id_t id, int) {
  if (id != kCdEventOccurred) return;
  cu_error_t* e = nullptr;
  // Counts as a client user. With kRegAudit a refusal by the daemon goes to the audit log, and the
  // monitoring itself still starts.
  regTAV(&e, kRegAudit | kRegClient);
  cu_rel_error_1(e);
}

void ConditionRcp::stopMonitoring(rm_attribute_id_t id) {
  if (id != kCdEventOccurred) return;
  cu_error_t* e = nullptr;
  unregTAV(&e, kRegAudit | kRegClient);
  cu_rel_error_1(e);
}

void ConditionRcp::invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t*) {
  // The id is the index in kRsrcActions, which has a single entry.
  if (actionId == 0) {
    queryEventStatus(rsp, actionId);
  } else {
    ErrorHolder e(rx_error(0x1000e, kMsgBadActionId, actionId, "ZEQ.Condition"));
    rsp->ActionErrorResponse(actionId, e.e);
  }
  rsp->ResponseComplete();
}

void ConditionRcp::queryEventStatus(norq_rmf2v::RMActionResponse* rsp, int actionId) {
  // Answers two numbers: a status and how many of the returned answers had an event sent. 312
  // means not registered, and 313 that there is no session or the query failed; otherwise it is
  // the error number of the first answer, or 0 if there are none. Three answers without an error
  // in the first, two of them with an event sent, give 0 and 2.
  std::int32_t status = 312, events = 0;
  if (registered_) {
    mc_sess_hndl_t s = conditions()->sessions().handle(scope_);
    mc_query_event_rsp_t* q = nullptr;
    std::uint32_t n = 0;
    if (s && mc_query_event_bp(s, &q, &n, regId_) == 0) {
      status = n ? static_cast<std::int32_t>(q[0].mc_error.mc_errnum) : 0;
      if (status == 0)
        for (std::uint32_t i = 0; i < n; ++i) events += q[i].mc_event_sent ? 1 : 0;
    } else {
      status = 313;
    }
    mc_free_response(q);
  }
  std::vector<unsigned char> b(KZ_SD_SIZE(2), 0);
  auto* sd = reinterpret_cast<kz_structured_data_t*>(b.data());
  sd->count = 2;
  sd->elements[0].type = KZ_INT32;
  sd->elements[0].value.val_int32 = status;
  sd->elements[1].type = KZ_INT32;
  sd->elements[1].value.val_int32 = events;
  rsp->ActionResponse(actionId, sd);
}

}  // namespace reaction
