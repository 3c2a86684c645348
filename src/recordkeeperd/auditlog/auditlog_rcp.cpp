/*
 * Answers requests for one audit subsystem and turns the store's notices into dynamic attribute
 * notifications. The constructor attaches the resource to its class and the destructor detaches
 * it, so notices can reach it in between. A settings change is checked, written to the table, then
 * applied to the shared Subsystem, pruning the log where a limit got tighter. Record actions are
 * passed to the class or the store together with this Subsystem. The told methods run with the log
 * lock held, whereas reportDynAttributeValues takes that lock itself.
 */
#include "recordkeeperd/auditlog/auditlog_rcp.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "recordkeeperd/auditlog/auditlog_defs.h"
#include "recordkeeperd/auditlog/auditlog_rccp.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/auditlog/rk_resource_get.h"
#include "recordkeeperd/core/rk_messages.h"

namespace recordkeeper {

namespace {

const RMPersAttrDefs& def(int id) { return auditlog_class_def()->persRsrcAttrs[id]; }

}  // namespace

// Attaching makes the resource visible to store notices, so it comes after s_ is set. If attach
// throws, the destructor does not run and nothing is detached.
AuditLogRcp::AuditLogRcp(const kz_resource_handle_t* handle, AuditLogRccp* rccp, std::shared_ptr<Subsystem> s)
    : RMRcp(handle, rccp, 1), s_(std::move(s)) {
  rk_trace_point(15);
  try {
    rccp->attach(s_->index(), this);
  } catch (...) {
    rk_trace_point(12);
    throw;
  }
  rk_trace_point(16);
}

AuditLogRcp::~AuditLogRcp() {
  rk_trace_point(17);
  auditClass()->detach(s_->index(), this);
  rk_trace_point(18);
}

AuditLogRccp* AuditLogRcp::auditClass() const { return static_cast<AuditLogRccp*>(getRccp()); }

void AuditLogRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                     unsigned count) {
  // The description goes out in the client's language.
  std::string description;
  // `description` lives outside the lambda because the value keeps a pointer into it, which must
  // stay good until the answer has gone out.
  answer_resource_get(this, "AuditLogRcp::getAttributeValues", auditlog_class_def()->persRsrcAttrs, kAlAttrCount, rsp,
                      ids, count, [&](rm_attribute_value& v) {
                        if (v.rm_attribute_id != kAlDescriptionText) return;
                        const char* stored = v.rm_value.ptr_char;
                        description = s_->message(client_locale(rsp), s_->descriptionId(), stored ? stored : "");
                        v.rm_value.ptr_char = const_cast<char*>(description.c_str());
                      });
}

void AuditLogRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                     unsigned count) {
  // Bad values are answered one at a time, good ones go on together. The id range is tested before
  // def(id) indexes with it. Of two values for one id the second is refused, even if the first
  // failed a later test, because the first has already entered `seen`.
  std::vector<rm_attribute_value> ok;
  std::set<int> seen;
  // A lower retention or size prunes records at once, and the catalog gives
  // the records' texts: the log's writers' settings.
  const bool allowed = caller_may_change_records(rsp);
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    cu_error_t* e = nullptr;
    if (!allowed) e = rk_error(20, kMsgNotAllowed, s_->name().c_str());
    else if (id < 0 || id >= kAlAttrCount) e = rk_error(0x18000, kMsgBadAttrId);
    else if (!seen.insert(id).second) e = rk_error(0x18004, kMsgTwice, def(id).pName);
    else if (def(id).properties & kReadOnly) e = rk_error(0x10005, kMsgReadOnly, def(id).pName);
    else if (values[i].rm_data_type != def(id).dataType) e = rk_error(0x18005, kMsgWrongType, def(id).pName);
    if (e) {
      rsp->AttributeIdResponse(id, e);
      cu_rel_error_1(e);
    } else {
      ok.push_back(values[i]);
    }
  }
  if (!ok.empty()) {
    // Table first, memory second: if the update fails, the Subsystem keeps its old settings, the
    // good values are answered with the same error and no notification follows. The fields go in
    // one call, and a false result is reported as a missing resource.
    try {
      std::vector<const char*> names;
      std::vector<const kz_value_t*> vals;
      for (auto& v : ok) {
        names.push_back(def(v.rm_attribute_id).pName);
        vals.push_back(&v.rm_value);
      }
      kz_value_t key{};
      key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(getResourceHandle());
      if (!getRccp()->getResourceTable()->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), vals.data(),
                                                         static_cast<unsigned>(names.size())))
        throw norq_rmf::RMCommonError("AuditLogRcp::setAttributeValues", __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
    } catch (const std::exception& e) {
      ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
      for (auto& v : ok) rsp->AttributeIdResponse(v.rm_attribute_id, m.e);
      rsp->ResponseComplete();
      return;
    }
    AuditStore& st = auditClass()->store();
    for (auto& v : ok) {
      if (v.rm_attribute_id == kAlRetentionPeriod) {
        // `now` is the new retention, not the time, and 0 means no limit. Going from no limit to
        // 24 hours, or from 48 to 24, prunes; from 24 to 48, or to 0, just stores the value. The
        // new retention is set before thresholdTime is asked, so that the cut-off follows from it.
        std::int64_t now = retention_of(v.rm_value.val_uint32), old = s_->retention();
        if (now != 0 && (old == 0 || now <= old)) {
          st.wrlock();
          s_->setRetention(now);
          st.deleteByTime(s_->index(), s_->thresholdTime(st.now()));
          st.unlockExclusive();
        } else {
          s_->setRetention(now);
        }
      } else if (v.rm_attribute_id == kAlMaxSize) {
        std::uint32_t now = budget_of(v.rm_value.val_uint32);
        // The lock covers the comparison as well, since usedBytes changes with the log. With a
        // budget of 8000 bytes, 5000 used and a new budget of 2000, deleteBySize is asked for
        // 3000; with a new budget of 6000 nothing is deleted.
        st.wrlock();
        if (now < s_->budget() && now < s_->usedBytes) st.deleteBySize(s_->index(), std::int64_t{s_->usedBytes} - now);
        s_->setBudget(now);
        st.unlockExclusive();
      }
      rsp->AttributeIdResponse(v.rm_attribute_id, nullptr);
    }
  }
  rsp->ResponseComplete();
  // Notifications go out after the response and cover accepted values. The log lock must be free
  // by now, because reportDynAttributeValues locks it.
  std::vector<rm_attribute_value> notify;
  for (auto& v : ok)
    if (testNotificationFlag(v.rm_attribute_id)) notify.push_back(v);
  if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
  if (!ok.empty() && testMonitoringFlag(kAlConfigChanged)) {
    rm_attribute_id_t id = kAlConfigChanged;
    reportDynAttributeValues(&id, 1, nullptr);
  }
}

void AuditLogRcp::invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  AuditLogRccp* c = auditClass();
  if (actionId == kActGetRecords) {
    // Without a retention there is nothing to prune by time. The class methods do the work;
    // s_.get() limits them to this subsystem.
    if (s_->retention() != 0) c->store().pruneByTime(s_->index());
    c->getRecords(rsp, actionId, input, s_.get());
  } else if (actionId == kActDeleteRecords) {
    c->deleteRecords(rsp, actionId, input, s_.get());
  } else if (actionId == kActAddRecord) {
    cu_error_t* err = nullptr;
    if (!caller_may_change_records(rsp)) err = rk_error(20, kMsgNotAllowed, s_->name().c_str());
    else c->store().addRecord(*s_, input, &err);
    if (err) {
      rk_trace_error("AuditLogRcp::addRecord", err);
      rsp->ActionErrorResponse(actionId, err);
      cu_rel_error_1(err);
    }
  } else {
    ErrorHolder e(rk_error(0x1000e, kMsgBadAction, actionId, "ZEQ.AuditLog"));
    rsp->ActionErrorResponse(actionId, e.e);
  }
  rsp->ResponseComplete();
}

namespace {

// The RecordsRemoved value: {RecordCount, SeqNumCount, SeqNumRanges}; sd is
// none when memory ran out (the value is not sent then).
struct Removed {
  kz_structured_data_t* sd;
  kz_array_t* ranges;
  // SeqNumCount is the number of entries in r, so {3, 5, 9, 9} gives 4. If one allocation fails
  // the other is freed too. The object owns both blocks, so it must live until the notification
  // that points at them is sent.
  Removed(std::uint32_t records, const std::vector<std::int64_t>& r) {
    sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(3)));
    ranges = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(r.size())));
    if (!sd || !ranges) {
      std::free(ranges);
      std::free(sd);
      sd = nullptr;
      ranges = nullptr;
      return;
    }
    ranges->count = static_cast<std::uint32_t>(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) ranges->elements[i].val_int64 = r[i];
    sd->count = 3;
    sd->elements[0].type = KZ_UINT32;
    sd->elements[0].value.val_uint32 = records;
    sd->elements[1].type = KZ_UINT32;
    sd->elements[1].value.val_uint32 = static_cast<std::uint32_t>(r.size());
    sd->elements[2].type = KZ_INT64_ARRAY;
    sd->elements[2].value.ptr_array = ranges;
  }
  ~Removed() {
    std::free(ranges);
    std::free(sd);
  }
};

}  // namespace

void AuditLogRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                           norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  AuditStore& st = auditClass()->store();
  std::uint32_t records;
  std::int64_t last;
  bool valid;
  {
    std::shared_lock<std::shared_mutex> l(st.logLock());
    records = s_->records;
    valid = s_->lastSeqValid;
    last = s_->lastSeq;
  }
  if (!valid) {
    // Looked up in the log once and kept: a later deletion of that record
    // then knows it was the newest.
    std::unique_lock<std::shared_mutex> l(st.logLock());
    // Tested again because another thread may have looked the number up between the two locks.
    // `records` is read anew too, as the log may have changed in that gap.
    if (!s_->lastSeqValid) {
      s_->lastSeq = st.lastSeqNumber(s_->index());
      s_->lastSeqValid = true;
    }
    records = s_->records;
    last = s_->lastSeq;
  }
  // Kept outside the loop, as an entry of `out` points into it until the end. `seen` lets an id
  // through once, so the object is not replaced while in use.
  std::unique_ptr<Removed> removed;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || id > kAlLastSeqNumber || !testMonitoringFlag(id) || !seen.insert(id).second) continue;
    rm_attribute_value v{id, KZ_UINT32, {}};
    if (id == kAlRecordsAdded) v.rm_value.val_uint32 = records;
    if (id == kAlRecordsRemoved) {
      // There is no removal to tell of here, so the value carries the present record count and an
      // empty range list.
      removed = std::make_unique<Removed>(records, std::vector<std::int64_t>{});
      if (!removed->sd) {
        rk_trace_info("RecordsRemoved of %s not reported: out of memory", s_->name().c_str());
        continue;
      }
      v.rm_data_type = KZ_SD_PTR;
      v.rm_value.ptr_sd = removed->sd;
    }
    if (id == kAlLastSeqNumber) {
      v.rm_data_type = KZ_INT64;
      v.rm_value.val_int64 = last;
    }
    out.push_back(v);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

// Builds the notification from its arguments and not through reportDynAttributeValues: the log
// lock is held here, and one thread must not lock it twice.
void AuditLogRcp::told(std::uint32_t records, std::int64_t lastSeq) {
  std::vector<rm_attribute_value> out;
  if (testMonitoringFlag(kAlRecordsAdded)) {
    rm_attribute_value v{kAlRecordsAdded, KZ_UINT32, {}};
    v.rm_value.val_uint32 = records;
    out.push_back(v);
  }
  if (testMonitoringFlag(kAlLastSeqNumber)) {
    rm_attribute_value v{kAlLastSeqNumber, KZ_INT64, {}};
    v.rm_value.val_int64 = lastSeq;
    out.push_back(v);
  }
  if (!out.empty()) notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

void AuditLogRcp::toldRemoved(std::uint32_t records, const std::vector<std::int64_t>& ranges) {
  if (!testMonitoringFlag(kAlRecordsRemoved)) return;
  Removed r(records, ranges);
  if (!r.sd) {
    rk_trace_info("RecordsRemoved of %s not reported: out of memory", s_->name().c_str());
    return;
  }
  rm_attribute_value v{kAlRecordsRemoved, KZ_SD_PTR, {}};
  v.rm_value.ptr_sd = r.sd;
  notifyDynamicResourceAttrsModified(&v, 1);
}

void AuditLogRcp::toldLastSeq(std::int64_t lastSeq) {
  if (!testMonitoringFlag(kAlLastSeqNumber)) return;
  rm_attribute_value v{kAlLastSeqNumber, KZ_INT64, {}};
  v.rm_value.val_int64 = lastSeq;
  notifyDynamicResourceAttrsModified(&v, 1);
}

}  // namespace recordkeeper
