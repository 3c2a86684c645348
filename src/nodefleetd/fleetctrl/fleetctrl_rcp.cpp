#include "nodefleetd/fleetctrl/fleetctrl_rcp.h"

#include <set>
#include <vector>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace nodefleet {

FleetCtrlRcp::FleetCtrlRcp(const kz_resource_handle_t* handle, FleetCtrlRccp* rccp, std::uint32_t variety)
    : RMRcp(handle, rccp, variety),
      fleet_(rccp),
      attrs_(this, "FleetCtrlRcp", fcPersResAttrs, kFcPersResAttrCount, fcDynResAttrs, kFcDynResAttrCount,
             [this](int id, rm_attribute_value* out) {
               if (id != 0) return false;
               out->rm_data_type = KZ_UINT32;
               out->rm_value.val_uint32 = configChangedValue_.load();
               return true;
             }) {
  trace_record(99);
  trace_record(100);
}

FleetCtrlRcp::~FleetCtrlRcp() {
  trace_record(97);
  trace_record(98);
}

cu_error_t* FleetCtrlRcp::checkValue(const rm_attribute_value& v) {
  const char* op = "setAttributeValues";
  std::uint32_t n = v.rm_value.val_uint32;
  auto text_empty = [&] { return !v.rm_value.ptr_char || !*v.rm_value.ptr_char; };
  switch (v.rm_attribute_id) {
    case kFcAddUnrecognizedNodes:
      return n > 1 ? pkg_error(kErrBadSetting, kMsgAddUnrecognized, op, nullptr) : nullptr;
    case kFcRemoteShell:
      return text_empty() ? pkg_error(kErrBadSetting, kMsgRemoteShell, op, nullptr) : nullptr;
    case kFcSetupRemoteShell:
      return n > 1 ? pkg_error(kErrBadSetting, kMsgSetupRemoteShell, op, nullptr) : nullptr;
    case kFcRegSyncDelay:
      return n == 0 || n >= 60 ? pkg_error(kErrBadSetting, kMsgRegSyncDelay, op, nullptr) : nullptr;
    case kFcFrequency:
      return n == 0 || n >= 900 ? pkg_error(kErrBadSetting, kMsgFrequency, op, nullptr) : nullptr;
    case kFcSensitivity:
      return n < 2 || n >= 100 ? pkg_error(kErrBadSetting, kMsgSensitivity, op, nullptr) : nullptr;
    case kFcPowerStatusMode:
      return n > 3 ? pkg_error(kErrBadSetting, kMsgPowerStatusMode, op, nullptr) : nullptr;
    case kFcHAMode:
      return n > 3 ? pkg_error(kErrBadSetting, kMsgHAMode, op, nullptr) : nullptr;
    case kFcRemoteCopyCmd:
      return text_empty() ? pkg_error(kErrBadSetting, kMsgRemoteCopyCmd, op, nullptr) : nullptr;
    case kFcDeviceStatusFrequency:
      return n == 0 || n >= 900 ? pkg_error(kErrBadSetting, kMsgDeviceFrequency, op, nullptr) : nullptr;
    case kFcDeviceStatusSensitivity:
      return n < 2 || n >= 100 ? pkg_error(kErrBadSetting, kMsgDeviceSensitivity, op, nullptr) : nullptr;
    default:
      return nullptr;
  }
}

void FleetCtrlRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                      unsigned count) {
  norq_rmf2v::lockRcp lock(this);
  for (unsigned i = 0; i < count; ++i) trace_record_value(105, ids[i]);
  attrs_.get(rsp, ids, count, fleet_->table());
}

void FleetCtrlRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                      unsigned count) {
  norq_rmf2v::lockRcp lock(this);
  std::set<int> accepted;
  std::vector<const char*> names;
  std::vector<const kz_value_t*> pointers;
  norq_rmf::RMValueList notify;
  const rm_attribute_value* addUnreg = nullptr;
  const rm_attribute_value* frequency = nullptr;
  const rm_attribute_value* sensitivity = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    trace_record_value(106, v.rm_attribute_id);
    ErrorRef e(attrs_.checkChange(v, accepted, "setAttributeValues"));
    if (!e) e = checkValue(v);
    if (e) {
      rsp->AttributeIdResponse(v.rm_attribute_id, e.e);
      continue;
    }
    accepted.insert(v.rm_attribute_id);
    names.push_back(fcPersResAttrs[v.rm_attribute_id].pName);
    pointers.push_back(&v.rm_value);
    if (v.rm_attribute_id == kFcAddUnrecognizedNodes) addUnreg = &v;
    if (v.rm_attribute_id == kFcFrequency) frequency = &v;
    if (v.rm_attribute_id == kFcSensitivity) sensitivity = &v;
    if (attrs_.notified(v.rm_attribute_id)) notify.add(v.rm_attribute_id, v.rm_data_type, v.rm_value);
  }
  bool written = false;
  if (!names.empty()) {
    try {
      // A keyed write that finds no row wrote nothing: answered as done, the
      // client would take its values for stored.
      if (!write_row(fleet_->table(), getResourceHandle(), names, pointers))
        throw norq_rmf::RMCommonError("FleetCtrlRcp::setAttributeValues", __LINE__, __FILE__, kErrNoResource);
      fleet_->table()->sync();
      written = true;
      if (addUnreg) fleet_->setAddUnrecognizedNodes(addUnreg->rm_value.val_uint32);
      if (frequency || sensitivity)
        fleet_->setHeartbeatTuning(frequency ? frequency->rm_value.val_uint32 : fleet_->getHbFrequency(),
                                   sensitivity ? sensitivity->rm_value.val_uint32 : fleet_->getHbSensitivity());
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("FleetCtrlRcp::setAttributeValues", e.e);
      for (int id : accepted) rsp->AttributeIdResponse(id, e.e);
    }
  }
  rsp->ResponseComplete();
  if (!written) return;
  if (notify.size()) notifyPersistentResourceAttrsModified(notify.data(), notify.size());
  getRccp()->reevaluateMatchSets(getResourceHandle(), 2);
  if (attrs_.monitored(0)) {
    configChangedValue_ = 1;
    attrs_.report(0);
    configChangedValue_ = 0;
  }
}

void FleetCtrlRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                             norq_rmf2v::RMAttributeValueResponse* rsp) {
  attrs_.reportPers(ids, count, rsp, fleet_->table());
}

void FleetCtrlRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                            norq_rmf2v::RMAttributeValueResponse* rsp) {
  attrs_.reportDyn(ids, count, rsp);
}

}  // namespace nodefleet
