/*
 * Ties the audit subsystems, their rows in the resource table and the node's log store together
 * for class-level requests. A stored row becomes a Subsystem and its resource through createRCP, a
 * new one through defineResource, which checks the values, builds both objects and writes the row
 * at the end. One index links them: the store keeps the Subsystem under it and rcps_ the resource.
 * The store reports back through the listener methods, which use that index to reach the resource.
 * GetRecords and DeleteRecords serve class and resource alike, told apart by a null or set `only`.
 */
#include "recordkeeperd/auditlog/auditlog_rccp.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "recordkeeperd/auditlog/auditlog_defs.h"
#include "recordkeeperd/auditlog/auditlog_rcp.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/core/rk_messages.h"

namespace recordkeeper {

using norq_rmf2v::lockRccp;

// An empty variable counts like an unset one. For /var/kz the loop makes /var, /var/kz, /var/kz/IW
// and so on; i == dir.size() makes the last level, which has no slash after it. The mkdir results
// are ignored, since a level that already exists also makes it fail.
std::string audit_log_path() {
  const char* root = std::getenv("KZ_TAV_VAR_DIR");
  std::string dir = std::string(root && *root ? root : "/var/kz") + "/IW/run/mc/ZEQ.RecordKeeper";
  // The run directory of the manager may not exist yet on a new node: the map
  // that creates the log cannot create it, and the manager would not start.
  for (std::size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0750);
  return dir + "/auditlog";
}

namespace {

const char* attr_name(int id) {
  const RMClassDef* d = auditlog_class_def();
  return id >= 0 && static_cast<std::uint32_t>(id) < d->numPersRsrcAttrs ? d->persRsrcAttrs[id].pName : "";
}

std::uint64_t node_id_of(norq_rmf2v::RMRmcp* rmcp) { return rmcp ? rmcp->getNodeId() : 0; }

}  // namespace

AuditLogRccp::AuditLogRccp(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp)
    : RkClassRccp(auditlog_class_def(), rmcp, 0), store_(audit_log_path()) {
  setResourceAttrRules(rk_attr_rules(kAlAttrCount, kAlLastSeqNumber + 1, false));
  store_.setListener(this);
}

// The listener is taken away before the resources go, so that the store does not report to one
// being deleted. deleteRcps runs in this body because ~AuditLogRcp calls detach, which needs rcps_
// and rcps_mu_, and these members are gone afterwards.
AuditLogRccp::~AuditLogRccp() {
  store_.setListener(nullptr);
  // The subsystem resources go first: they leave this class's notice table.
  deleteRcps();
}

void AuditLogRccp::prepareFile() {
  store_.prepareFile();
  rk_trace_info("audit log %s: %s", store_.logPath().c_str(), store_.startupReport().c_str());
}

// Keeps the SubsystemId of the row as index instead of calling allocIndex, so store, resource and
// row still agree on it. Values are taken as stored, without the define's checks; an absent column
// leaves its default, such as 1 for MaxSize.
norq_rmf2v::RMRcp* AuditLogRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* v,
                                           unsigned count) {
  // A stored subsystem: its settings from the row.
  std::string name, catalog;
  std::uint32_t set = 0, desc = 0, hours = 0, mib = 1, index = 0;
  for (unsigned i = 0; i < count; ++i) {
    const kz_value_t& x = v[i].rm_value;
    switch (v[i].rm_attribute_id) {
      case kAlName: name = x.ptr_char ? x.ptr_char : ""; break;
      case kAlMessageCatalog: catalog = x.ptr_char ? x.ptr_char : ""; break;
      case kAlMessageSet: set = x.val_uint32; break;
      case kAlDescriptionId: desc = x.val_uint32; break;
      case kAlRetentionPeriod: hours = x.val_uint32; break;
      case kAlMaxSize: mib = x.val_uint32; break;
      case kAlSubsystemId: index = x.val_uint32; break;
      default: break;
    }
  }
  auto s = std::make_shared<Subsystem>(name, index, catalog, set, desc, retention_of(hours), budget_of(mib));
  auto* r = new AuditLogRcp(handle, this, s);
  store_.setEntry(index, s);
  return r;
}

AuditLogRcp* AuditLogRccp::findSubsystem(const char* name) {
  lockRccp l(this);
  std::shared_ptr<Subsystem> s = name ? store_.find(name) : nullptr;
  return s ? subsystemAt(s->index()) : nullptr;
}

// rcps_ has a mutex of its own because store notices get here with the log lock held, when a
// thread may not wait for the class lock.
AuditLogRcp* AuditLogRccp::subsystemAt(std::uint32_t index) {
  std::lock_guard<std::mutex> l(rcps_mu_);
  auto it = rcps_.find(index);
  return it == rcps_.end() ? nullptr : it->second;
}

void AuditLogRccp::attach(std::uint32_t index, AuditLogRcp* rcp) {
  std::lock_guard<std::mutex> l(rcps_mu_);
  rcps_[index] = rcp;
}

// Erases the entry if it still belongs to this resource. If another was attached under the same
// index meanwhile, the leaving one must not cut it off from its notices.
void AuditLogRccp::detach(std::uint32_t index, AuditLogRcp* rcp) {
  std::lock_guard<std::mutex> l(rcps_mu_);
  auto it = rcps_.find(index);
  if (it != rcps_.end() && it->second == rcp) rcps_.erase(it);
}

AuditLogRcp* AuditLogRccp::rcpOf(const Subsystem& s) { return subsystemAt(s.index()); }

void AuditLogRccp::recordAdded(Subsystem& s, std::uint32_t records, std::int64_t lastSeq) {
  if (AuditLogRcp* r = rcpOf(s)) r->told(records, lastSeq);
  rk_trace_record_added(s.usedBytes, records);
}
bool AuditLogRccp::wantsRemovals(Subsystem& s) {
  AuditLogRcp* r = rcpOf(s);
  return r && r->testMonitoringFlag(kAlRecordsRemoved);
}
void AuditLogRccp::recordsRemoved(Subsystem& s, std::uint32_t records, const std::vector<std::int64_t>& ranges) {
  if (AuditLogRcp* r = rcpOf(s)) r->toldRemoved(records, ranges);
}
bool AuditLogRccp::wantsLastSeq(Subsystem& s) {
  AuditLogRcp* r = rcpOf(s);
  return r && r->testMonitoringFlag(kAlLastSeqNumber);
}
void AuditLogRccp::lastSeqChanged(Subsystem& s, std::int64_t lastSeq) {
  if (AuditLogRcp* r = rcpOf(s)) r->toldLastSeq(lastSeq);
}

// ---------------------------------------------------------------- define

void AuditLogRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                  rm_attribute_value* values, unsigned count) {
  // Held to the end of the define, so the test for a taken name and the later setEntry form one
  // step and two requests cannot both define the same name.
  lockRccp l(this);
  const RMClassDef* d = auditlog_class_def();
  std::uint64_t nodeId = node_id_of(getRmcp());
  std::string name, catalog;
  std::uint32_t set = 0, desc = 0, hours = 0, mib = 1;
  bool haveNodeIds = false;
  std::set<int> given;
  // A subsystem's writers run as root; its name and catalog are theirs.
  cu_error_t* err = caller_may_change_records(rsp) ? nullptr : rk_error(20, kMsgRootOnly);
  // Stops at the first error, and the order of the tests matters: the id range comes before id is
  // used as an array position, and the data type before a member of the value is read.
  for (unsigned i = 0; i < count && !err; ++i) {
    int id = values[i].rm_attribute_id;
    const kz_value_t& x = values[i].rm_value;
    if (id < 0 || id >= kAlAttrCount) err = rk_error(0x18000, kMsgBadAttrId);
    else if (!given.insert(id).second) err = rk_error(0x18000, kMsgTwice, attr_name(id));
    else if (values[i].rm_data_type != d->persRsrcAttrs[id].dataType) err = rk_error(0x18005, kMsgWrongType, attr_name(id));
    else if (auditlog_not_at_define(id)) err = rk_error(0x18000, kMsgNotAtDefine, attr_name(id));
    else if (id == kAlName) {
      if (!valid_subsystem_name(x.ptr_char)) err = rk_error(3, kMsgSubsystemName);
      else if (store_.find(x.ptr_char)) err = rk_error(12, kMsgSubsystemDefined, x.ptr_char);
      else name = x.ptr_char;
    } else if (id == kAlMessageCatalog) {
      if (!valid_catalog_name(x.ptr_char)) err = rk_error(9, kMsgCatalogName);
      else catalog = x.ptr_char;
    } else if (id == kAlMessageSet) set = x.val_uint32;
    else if (id == kAlDescriptionId) desc = x.val_uint32;
    else if (id == kAlRetentionPeriod) hours = x.val_uint32;
    else if (id == kAlMaxSize) mib = x.val_uint32;
    else if (id == kAlNodeIDs) {
      // NodeIDs may name this node alone: on node 7, {7} passes, while an empty array or {7, 8} is
      // refused. haveNodeIds then keeps addResourceRow from adding the column a second time.
      if (!x.ptr_array || x.ptr_array->count != 1 || x.ptr_array->elements[0].val_uint64 != nodeId)
        err = norq_rmf::RMPkgCommonError(RM_CERR_BAD_VALUE, "AuditLogRccp::defineResource");
      else haveNodeIds = true;
    }
  }
  for (int id = 0; id < kAlAttrCount && !err; ++id)
    if (auditlog_required(id) && !given.count(id)) err = rk_error(0x18006, kMsgRequired, attr_name(id));
  if (err) return refuseDefine(rsp, "AuditLogRccp::defineResource", err);
  kz_resource_handle_t h{};
  std::uint32_t index = 0;
  bool haveIndex = false;
  AuditLogRcp* r = nullptr;
  try {
    if (makeResourceHandles(0, 1, 1, &h) != 0)
      throw norq_rmf::RMOperError("AuditLogRccp::defineResource", __LINE__, __FILE__, "makeResourceHandles", 0);
    index = store_.allocIndex();
    haveIndex = true;
    auto s = std::make_shared<Subsystem>(name, index, catalog, set, desc, retention_of(hours), budget_of(mib));
    r = new AuditLogRcp(&h, this, s);
    store_.setEntry(index, s);
    // The row is written last, so a failure in an earlier step leaves nothing in the table to take
    // back.
    addResourceRow(h, "SubsystemId", index, values, count, attr_name, haveNodeIds, nodeId);
  } catch (const std::exception& e) {
    // Undoes as much as was done. The flag is needed because the initial 0 of index does not tell
    // whether allocIndex succeeded; r is still null if the AuditLogRcp constructor threw.
    if (haveIndex) store_.freeIndex(index);
    if (r) r->deleteRcp();
    return refuseDefine(rsp, "AuditLogRccp::defineResource", norq_rmf::RMMapExceptionToError(e), &h);
  }
  answerDefined(rsp, h);
}

void AuditLogRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                     kz_resource_handle_t* handles, unsigned count) {
  // Filled under the class lock but reported after its release. Handles are answered one by one,
  // so a refused one does not stop the rest.
  std::vector<kz_resource_handle_t> gone;
  {
    lockRccp l(this);
    for (unsigned i = 0; i < count; ++i) {
      auto* r = static_cast<AuditLogRcp*>(findRcpByHandle(&handles[i]));
      if (!r) {
        refuseUnknown(rsp, handles[i]);
        continue;
      }
      if (!caller_may_change_records(rsp)) {
        ErrorHolder e(rk_error(20, kMsgNotAllowed, r->subsystem().name().c_str()));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      if (r->subsystem().templateCount() != 0) {
        ErrorHolder e(rk_error(10, kMsgHasTemplates, r->subsystem().name().c_str()));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      try {
        // The row goes first: if that throws, Subsystem and resource are still whole and the
        // handle is answered with the error. The index is read before deleteRcp, as r must not be
        // used afterwards.
        getResourceTable()->deleteRowByHandle(handles[i]);
        std::uint32_t index = r->subsystem().index();
        store_.freeIndex(index);
        r->deleteRcp();
        rsp->UndefineResourcesResponse(&handles[i], nullptr);
        gone.push_back(handles[i]);
      } catch (const std::exception& e) {
        ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
        rsp->UndefineResourcesResponse(&handles[i], m.e);
      }
    }
  }
  rsp->ResponseComplete();
  reportUndefined(gone);
}

void AuditLogRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) {
  store_.refresh();
  rsp->SimpleResponse(nullptr);
}

// ---------------------------------------------------------------- actions

void AuditLogRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  if (actionId == kActGetRecords) {
    // Pruned before the scan, so that records past their retention are not handed out.
    store_.pruneByTime(AuditStore::kAllSubsystems);
    getRecords(rsp, actionId, input, nullptr);
  } else if (actionId == kActDeleteRecords) {
    deleteRecords(rsp, actionId, input, nullptr);
  } else {
    ErrorHolder e(rk_error(0x1000e, kMsgBadAction, actionId, "ZEQ.AuditLog"));
    rsp->ActionErrorResponse(actionId, e.e);
  }
  // Sent here because getRecords and deleteRecords leave the completion to their caller;
  // AuditLogRcp::invokeAction does the same for the resource actions.
  rsp->ResponseComplete();
}

// Each input test relies on the one before: count, types, then the value, where 1 passes and 2 is
// refused. With 25 records SendResponse runs after the 10th and 20th, and the last five are left
// to the caller's ResponseComplete. An error that comes up midway follows the records already
// sent.
void AuditLogRccp::getRecords(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in,
                              Subsystem* only) {
  cu_error_t* err = nullptr;
  if (!in || in->count < 2) err = rk_error(15, kMsgGetCount);
  else if (in->elements[0].type != KZ_CHAR_PTR || in->elements[1].type != KZ_UINT32) err = rk_error(15, kMsgGetType);
  else if (in->elements[1].value.val_uint32 > 1) err = rk_error(15, kMsgGetDetail);
  // Streamed: each record as the scan finds it, a part of the answer sent after every tenth.
  std::uint32_t sent = 0;
  if (!err) {
    try {
      store_.getRecords(only, in->elements[0].value.ptr_char, in->elements[1].value.val_uint32, client_locale(rsp),
                        [&](OwnedRecord& r) {
                          rsp->ActionResponse(actionId, r.sd);
                          if (++sent % 10 == 0) rsp->SendResponse();
                        },
                        &err);
    } catch (const std::exception& ex) {
      // The store may have set err before it threw; that error is released before the pointer is
      // overwritten, or it would leak.
      cu_rel_error_1(err);
      err = norq_rmf::RMMapExceptionToError(ex);
    }
  }
  if (err) {
    rk_trace_error("AuditLog::getRecords", err);
    rsp->ActionErrorResponse(actionId, err);
    cu_rel_error_1(err);
  }
}

// Wrong input is reported ahead of a missing permission, and the refusal names the subsystem if
// `only` is set. With the permission settled, the predicate given to the store lets every
// subsystem through.
void AuditLogRccp::deleteRecords(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in,
                                 Subsystem* only) {
  cu_error_t* err = nullptr;
  std::uint32_t deleted = 0;
  bool allowed = caller_may_change_records(rsp);
  if (!in || in->count < 1) err = rk_error(16, kMsgDelCount);
  else if (in->elements[0].type != KZ_CHAR_PTR) err = rk_error(15, kMsgDelType);
  else if (only && !allowed) err = rk_error(20, kMsgNotAllowed, only->name().c_str());
  else if (!allowed) err = rk_error(20, kMsgRootOnly);
  else
    store_.deleteRecords(only, in->elements[0].value.ptr_char, [](const Subsystem&) { return true; }, &deleted,
                         &err);
  if (err) {
    rk_trace_error("AuditLog::deleteRecords", err);
    rsp->ActionErrorResponse(actionId, err);
    cu_rel_error_1(err);
    return;
  }
  kz_structured_data_t out{};
  out.count = 1;
  out.elements[0].type = KZ_UINT32;
  out.elements[0].value.val_uint32 = deleted;
  rsp->ActionResponse(actionId, &out);
}

}  // namespace recordkeeper
