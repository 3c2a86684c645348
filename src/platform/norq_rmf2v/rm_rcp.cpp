#include "platform/norq_rmf2v/rm_rcp.h"

#include <cstring>
#include <set>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/notifications.h"

namespace norq_rmf2v {

using norq_rmf::RMPkgCommonError;

namespace {
struct ErrorHolder {
  cu_error_t* e = nullptr;
  explicit ErrorHolder(cu_error_t* x) : e(x) {}
  ~ErrorHolder() { cu_rel_error_1(e); }
};

std::uint32_t variety_of(const rm_attribute_value* values, unsigned count, RMRccp* rccp) {
  for (unsigned i = 0; i < count; ++i) {
    const RMPersAttrDefs* d = rccp ? rccp->persAttrDef(values[i].rm_attribute_id, true) : nullptr;
    if (d && std::strcmp(d->pName, "Variety") == 0 &&
        (values[i].rm_data_type == KZ_UINT32 || values[i].rm_data_type == KZ_INT32))
      return values[i].rm_value.val_uint32;
  }
  return 1;
}
}  // namespace

RMRcp::RMRcp(const kz_resource_handle_t* handle, RMRccp* rccp, std::uint32_t variety)
    : handle_(handle ? *handle : kz_resource_handle_t{}), rccp_(rccp), variety_(variety) {
  if (rccp_) rccp_->addRcp(this);
}

RMRcp::RMRcp(const kz_resource_handle_t* handle, RMRccp* rccp, const rm_attribute_value* values, unsigned count)
    : handle_(handle ? *handle : kz_resource_handle_t{}), rccp_(rccp), variety_(variety_of(values, count, rccp)) {
  if (rccp_) rccp_->addRcp(this);
}

RMRcp::~RMRcp() {
  if (!rccp_) return;
  if (rccp_->monitor_) rccp_->monitor_->unregisterAll(this);
  for (std::uint64_t off : flags_.takeAllSlots()) getRmcp()->shm().free(off);
  rccp_->unlist(this);
}

RMRmcp* RMRcp::getRmcp() const { return rccp_ ? rccp_->getRmcp() : nullptr; }

bool RMRcp::isBoundTo() const {
  return rccp_ && rccp_->isBoundTo() && tag_gen_.load() != 0 && tag_gen_.load() == rccp_->boundGeneration();
}

void RMRcp::setResourceVariety(std::uint32_t v) { variety_ = v; }
std::uint32_t RMRcp::getResourceVariety() { return variety_.load(); }

void RMRcp::reserve() {
  if (rccp_) rccp_->reserveRcp(this);
}

void RMRcp::deleteRcp() {
  if (!rccp_) {
    delete this;
    return;
  }
  bool now;
  {
    std::lock_guard<std::mutex> lock(rccp_->list_mu_);
    now = reserved_ == 0;
    if (!now) doomed_ = true;
  }
  if (now) {
    delete this;
    return;
  }
  // Leaves the list at once; the object goes when the last reservation ends.
  rccp_->unlist(this);
}

void RMRcp::unreserve() {
  if (!rccp_) return;
  bool gone = false;
  {
    std::lock_guard<std::mutex> lock(rccp_->list_mu_);
    if (reserved_ > 0) --reserved_;
    gone = reserved_ == 0 && doomed_;
  }
  if (gone) delete this;
}

int RMRcp::checkAttr(rm_attribute_id_t id, bool dynamic) {
  if (!rccp_) return RM_CERR_NO_ATTRIBUTE;
  if (id < 0 || static_cast<unsigned>(id) >= (dynamic ? rccp_->dynAttrCount(true) : rccp_->persAttrCount(true)))
    return RM_CERR_NO_ATTRIBUTE;
  const std::uint8_t* v =
      dynamic ? rccp_->dynAttrDef(id, true)->varieties : rccp_->persAttrDef(id, true)->varieties;
  return rm_variety_has(v, getResourceVariety()) ? 0 : RM_CERR_WRONG_VARIETY;
}

void RMRcp::getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    if (int e = checkAttr(ids[i], false)) {
      ErrorHolder h(RMPkgCommonError(e, "getAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], h.e);
    } else if (seen.insert(ids[i]).second) {
      ok.push_back(ids[i]);
    }
  }
  try {
    if (!ok.empty()) rccp_->reportPersFromTable(this, ok.data(), static_cast<unsigned>(ok.size()), rsp);
  } catch (const std::exception& ex) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(ex));
    for (auto id : ok) rsp->AttributeValueErrorResponse(id, h.e);
  }
  rsp->ResponseComplete();
}

void RMRcp::getAttributeValuesEach(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  for (unsigned i = 0; i < count; ++i) {
    if (int e = checkAttr(ids[i], false)) {
      ErrorHolder h(RMPkgCommonError(e, "getAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], h.e);
    } else {
      ok.push_back(ids[i]);
    }
  }
  try {
    if (!ok.empty()) rccp_->reportEachFromTable(this, ok.data(), static_cast<unsigned>(ok.size()), rsp);
  } catch (const std::exception& ex) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(ex));
    for (auto id : ok) rsp->AttributeValueErrorResponse(id, h.e);
  }
  rsp->ResponseComplete();
}

void RMRcp::validateSetResourceParms(rm_attribute_value*, cu_error_t** errors, unsigned count) {
  for (unsigned i = 0; i < count; ++i) errors[i] = nullptr;
}

void RMRcp::setAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::vector<cu_error_t*> errs(count, nullptr);
  bool failed = false;
  for (unsigned i = 0; i < count; ++i) {
    int e = checkAttr(values[i].rm_attribute_id, false);
    const RMPersAttrDefs* d = e ? nullptr : rccp_->persAttrDef(values[i].rm_attribute_id, true);
    if (!e && (d->properties & RM_PATTR_READ_ONLY)) e = RM_CERR_NOT_SETTABLE;
    if (!e && d->dataType != values[i].rm_data_type) e = RM_CERR_WRONG_TYPE;
    if (e) {
      errs[i] = RMPkgCommonError(e, "setAttributeValues");
      failed = true;
    }
  }
  if (!failed) {
    validateSetResourceParms(values, errs.data(), count);
    for (auto* e : errs) failed |= e != nullptr;
  }
  if (!failed) {
    try {
      rccp_->writeAttributes(this, values, count);
    } catch (const std::exception& ex) {
      cu_error_t* e = norq_rmf::RMMapExceptionToError(ex);
      for (unsigned i = 0; i < count; ++i) errs[i] = norq_base::cu_copy_error(e);
      cu_rel_error_1(e);
      failed = true;
    }
  }
  ErrorHolder np(failed ? RMPkgCommonError(RM_CERR_NOT_PROCESSED, "setAttributeValues") : nullptr);
  for (unsigned i = 0; i < count; ++i) rsp->AttributeIdResponse(values[i].rm_attribute_id, errs[i] ? errs[i] : np.e);
  for (auto* e : errs) cu_rel_error_1(e);
  if (!failed) {
    std::vector<rm_attribute_value> notify;
    for (unsigned i = 0; i < count; ++i)
      if (testNotificationFlag(values[i].rm_attribute_id)) notify.push_back(values[i]);
    if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
    rccp_->reevaluateMatchSets(&handle_, 2);
  }
  rsp->ResponseComplete();
}

void RMRcp::invokeAction(RMActionResponse* rsp, int actionId, kz_structured_data_t*) {
  ErrorHolder h(RMPkgCommonError(RM_CERR_NO_ACTION, "invokeAction"));
  rsp->ActionErrorResponse(actionId, h.e);
  rsp->ResponseComplete();
}

void RMRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                unsigned count) {
  RMAttrNotify(this).enable(rsp, ids, count);
}

void RMRcp::disablePersResourceAttrsNotification(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids,
                                                 unsigned count) {
  RMAttrNotify(this).disable(rsp, ids, count);
}

void RMRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_id_t> list = RMAttrNotify(this).notifiedOf(ids, count);
  if (!list.empty()) rccp_->reportPersFromTable(this, list.data(), static_cast<unsigned>(list.size()), rsp);
}

void RMRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                         unsigned count) {
  RMAttrNotify(this).start(rsp, entries, count);
}

void RMRcp::startMonitoring(rm_attribute_id_t, int) {}

void RMRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  RMAttrNotify(this).stop(rsp, ids, count);
}

void RMRcp::stopMonitoring(rm_attribute_id_t) {}

void RMRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    if (checkAttr(ids[i], true) || !seen.insert(ids[i]).second || !testMonitoringFlag(ids[i])) continue;
    const RMDynAttrDefs* d = rccp_->dynAttrDef(ids[i], true);
    if (d->varType == TAV_QUANTUM) {
      // A quantum carries no value of its own: 1 in the defined type.
      rm_attribute_value v{ids[i], d->dataType, {}};
      if (d->dataType == KZ_INT32 || d->dataType == KZ_UINT32) v.rm_value.val_uint32 = 1;
      else v.rm_value.val_uint64 = 1;
      out.push_back(v);
    } else if (rsp) {
      ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_MONITORED, "reportDynAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], h.e);
    }
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

void RMRcp::online(RMSimpleResponse* rsp, std::uint64_t*, unsigned, kz_structured_data_t*) {
  ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_SUPPORTED, "online"));
  rsp->SimpleResponse(h.e);
}

void RMRcp::offline(RMSimpleResponse* rsp, rm_offline_opts, kz_structured_data_t*) {
  ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_SUPPORTED, "offline"));
  rsp->SimpleResponse(h.e);
}

void RMRcp::reset(RMSimpleResponse* rsp, kz_structured_data_t*) {
  ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_SUPPORTED, "reset"));
  rsp->SimpleResponse(h.e);
}

void RMRcp::getResourceACL(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void RMRcp::setResourceACL(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
std::uint64_t RMRcp::getTargetNodeId(RMResourceOps) { return 0; }
void RMRcp::chgResourceApplied(const rm_attribute_value*, unsigned, kz_structured_data_t*) {}
void RMRcp::chgResourceCommitted(const rm_attribute_value*, unsigned, kz_structured_data_t*) {}
void RMRcp::chgResourceAborted(const rm_attribute_value*, unsigned, kz_structured_data_t*) {}

namespace {
std::vector<rmp::AttrValueIn> typed(RMRccp* rccp, bool resource, bool dynamic, const rm_attribute_value* values,
                                    unsigned count) {
  std::vector<rmp::AttrValueIn> out;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    kz_data_type_t want = KZ_UNKNOWN;
    if (dynamic) {
      if (auto* d = rccp->dynAttrDef(v.rm_attribute_id, resource)) want = d->dataType;
    } else if (auto* d = rccp->persAttrDef(v.rm_attribute_id, resource)) {
      want = d->dataType;
    }
    // Definitions known: a value of another type would make the daemon reject
    // the whole stream, so it is dropped here.
    if (want != KZ_UNKNOWN && want != v.rm_data_type) {
      rm_trace(1, "%s: attribute %d pushed as type %d, defined as %d: dropped", rccp->getClassName(),
               v.rm_attribute_id, v.rm_data_type, want);
      continue;
    }
    out.push_back(rmp::AttrValueIn{v.rm_attribute_id, static_cast<std::uint32_t>(v.rm_data_type), v.rm_value});
  }
  return out;
}
}  // namespace

void RMRcp::notifyPersistentResourceAttrsModified(const rm_attribute_value* values, unsigned count) {
  if (!isBoundTo() || !count) return;
  auto v = typed(rccp_, true, false, values, count);
  if (v.empty()) return;
  std::uint64_t gen = tag_gen_.load();
  getRmcp()->sendMessage(gen, rmp::make_attrs_modified(rmp::kNotPattrModified, rmp::kTargetResource,
                                                       rmp::make_tag(rccp_->getResourceClassId(), tag_index_), v));
}

void RMRcp::notifyDynamicResourceAttrsModified(const rm_attribute_value* values, unsigned count) {
  if (!isBoundTo() || !count) return;
  std::vector<rm_attribute_value> rest;
  for (unsigned i = 0; i < count; ++i) {
    std::uint32_t type = 0;
    std::uint64_t off = flags_.slot(values[i].rm_attribute_id, &type);
    if (off && type == static_cast<std::uint32_t>(values[i].rm_data_type)) {
      std::uint64_t bits = type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32 ? values[i].rm_value.val_uint32
                                                                                      : values[i].rm_value.val_uint64;
      getRmcp()->shm().store(off, type, bits);
    } else {
      rest.push_back(values[i]);
    }
  }
  if (rest.empty()) return;
  auto v = typed(rccp_, true, true, rest.data(), static_cast<unsigned>(rest.size()));
  if (v.empty()) return;
  getRmcp()->sendMessage(tag_gen_.load(),
                         rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetResource,
                                                  rmp::make_tag(rccp_->getResourceClassId(), tag_index_), v));
}

}  // namespace norq_rmf2v
