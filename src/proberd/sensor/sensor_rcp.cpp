#include "proberd/sensor/sensor_rcp.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "proberd/messages/prober_messages.h"
#include "proberd/output/sensor_output.h"
#include "proberd/sensor/sensor_defs.h"
#include "proberd/sensor/sensor_rccp.h"
#include "proberd/sensor/sensor_rows.h"
#include "rmcommon/owner/resource_owner.h"

namespace prober {

using norq_rmf2v::RMActionResponse;
using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

namespace {

bool in_set(std::uint16_t set, int id) { return id >= 0 && id < 16 && (set & (1u << id)); }

// An action's output {Result} (KZ_UINT32), released by the caller with free().
kz_structured_data_t* result_sd(std::uint32_t result) {
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  if (!sd) throw norq_rmf::RMOperError("SensorRcp::invokeAction", __LINE__, __FILE__, "malloc", ENOMEM);
  sd->count = 1;
  sd->elements[0].type = KZ_UINT32;
  sd->elements[0].value.val_uint32 = result;
  return sd;
}

// 0 when `input` fits `action`, else 1 with *error set (level as described at
// checkActionInput of the class's actions: 1 presence, 2 count, 3 types, 4 null
// pointers, 5 empty texts).
int checkActionInput(const kz_structured_data_t* input, const norq_rmf::RMActionDefn& action, cu_error_t** error,
                     int level) {
  const sr_sd_def_t* def = action.pSdIn;
  if (!def) return 0;
  if (!input) {
    *error = pkg_error(kErrBadActionInput, kMsgActionNoInput, "checkActionInput", action.pName);
    return 1;
  }
  if (level <= 1) return 0;
  if (input->count != def->number_of_fields) {
    *error = pkg_error(kErrBadActionInput, kMsgActionCount, "checkActionInput", action.pName,
                       static_cast<int>(input->count), static_cast<int>(def->number_of_fields));
    return 1;
  }
  if (level <= 2) return 0;
  for (std::uint32_t i = 0; i < input->count; ++i) {
    const kz_sd_element_t& e = input->elements[i];
    const sr_sd_field_def_t& f = def->fields[i];
    if (e.type != static_cast<std::uint32_t>(f.data_type)) {
      *error = pkg_error(kErrBadActionInput, kMsgActionType, "checkActionInput", static_cast<int>(i), f.name,
                         action.pName, static_cast<int>(f.data_type));
      return 1;
    }
    if (level > 3 && norq_rmf::rm_type_is_pointer(f.data_type) && !e.value.ptr) {
      *error = pkg_error(kErrBadActionInput, kMsgActionNullPointer, "checkActionInput", static_cast<int>(i), f.name,
                         action.pName);
      return 1;
    }
    if (level > 4 && f.data_type == KZ_CHAR_PTR && e.value.ptr_char && !*e.value.ptr_char) {
      *error = pkg_error(kErrBadActionInput, kMsgActionEmptyString, "checkActionInput");
      return 1;
    }
  }
  return 0;
}

}  // namespace

SensorRcp::SensorRcp(const kz_resource_handle_t* handle, SensorRccp* rccp, const char* name, const char* command,
                     unsigned refreshInterval, const char* userName, unsigned errorExitValue)
    : norq_rmf2v::RMRcp(handle, rccp, kDefVariety),
      name_(name ? name : ""),
      command_(command ? command : ""),
      user_(userName ? userName : ""),
      error_exit_value_(errorExitValue),
      refresh_interval_(refreshInterval) {}

SensorRcp::~SensorRcp() {
  if (auto* m = getRccp() ? getRccp()->getMonitor() : nullptr) m->unregisterAll(this);
}

SensorRccp* SensorRcp::sensorRccp() const { return static_cast<SensorRccp*>(getRccp()); }

std::string SensorRcp::getName() const { return name_; }

SensorRcp::Values SensorRcp::values() const {
  std::lock_guard<std::mutex> lock(value_mu_);
  return values_;
}

// ---- persistent attributes

void SensorRcp::getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<int> read;
  for (unsigned i = 0; i < count; ++i) {
    if (ids[i] < 0 || ids[i] >= kPersResAttrCount) {
      ErrorRef e(pkg_error(kErrBadValue, kMsgBadAttrId, "SensorRcp::getAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else {
      read.push_back(ids[i]);
    }
  }
  try {
    RowValues row;
    if (!read.empty() && !row.readResource(getRccp()->getResourceTable(), getResourceHandle(), read)) {
      ErrorRef e(pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "SensorRcp::getAttributeValues"));
      for (int id : read) rsp->AttributeValueErrorResponse(id, e.e);
    } else {
      for (const rm_attribute_value& v : row.attributeValues(read, kAttrResourceHandle, getResourceHandle()))
        rsp->AttributeValueResponse(&v, 1);
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    for (int id : read) rsp->AttributeValueErrorResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

void SensorRcp::setAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  if (!rmcommon::caller_owns(rsp, this)) {
    ErrorRef e(pkg_error(kErrBadValue, kMsgNotOwner, "SensorRcp::setAttributeValues", getName().c_str()));
    for (unsigned i = 0; i < count; ++i) rsp->AttributeIdResponse(values[i].rm_attribute_id, e.e);
    rsp->ResponseComplete();
    return;
  }
  std::uint16_t seen = 0;
  std::vector<rm_attribute_value> accepted;
  bool written = false;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    ErrorRef e;
    if (id < 0 || id >= kPersResAttrCount) {
      e = pkg_error(kErrBadValue, kMsgBadAttrId, "SensorRcp::setAttributeValues");
    } else if (in_set(seen, id)) {
      e = pkg_error(kErrRepeated, kMsgRepeated, "SensorRcp::setAttributeValues", persResAttrs[id].pName);
    } else if (persResAttrs[id].properties & 0x20) {
      e = pkg_error(kErrReadOnly, kMsgReadOnly, "SensorRcp::setAttributeValues", persResAttrs[id].pName);
    } else if (values[i].rm_data_type != persResAttrs[id].dataType) {
      e = pkg_error(kErrWrongType, kMsgWrongType, "SensorRcp::setAttributeValues", persResAttrs[id].pName);
    } else if (id == kAttrRefreshInterval && values[i].rm_value.val_uint32 > 0 &&
               values[i].rm_value.val_uint32 < kMinRefreshInterval) {
      e = pkg_error(kErrBadValue, kMsgInterval, "SensorRcp::setAttributeValues");
    }
    if (id >= 0 && id < 16) seen = static_cast<std::uint16_t>(seen | (1u << id));
    if (e) {
      rsp->AttributeIdResponse(id, e.e);
      continue;
    }
    accepted.push_back(values[i]);
  }
  if (!accepted.empty()) {
    std::vector<const char*> names;
    std::vector<const kz_value_t*> vals;
    for (auto& a : accepted) {
      names.push_back(persResAttrs[a.rm_attribute_id].pName);
      vals.push_back(&a.rm_value);
    }
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(getResourceHandle());
    try {
      written = getRccp()->getResourceTable()->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), vals.data(),
                                                               static_cast<unsigned>(names.size()));
      if (!written) {
        ErrorRef e(pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "SensorRcp::setAttributeValues"));
        for (auto& a : accepted) rsp->AttributeIdResponse(a.rm_attribute_id, e.e);
      } else {
        for (auto& a : accepted) rsp->AttributeIdResponse(a.rm_attribute_id, nullptr);
      }
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      for (auto& a : accepted) rsp->AttributeIdResponse(a.rm_attribute_id, e.e);
    }
  }
  rsp->ResponseComplete();
  if (!written) return;
  std::vector<rm_attribute_value> notify;
  for (auto& a : accepted)
    if (testNotificationFlag(a.rm_attribute_id)) notify.push_back(a);
  if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
  if (testMonitoringFlag(kDynConfigChanged)) {
    config_changed_ = 1;
    rm_attribute_id_t id = kDynConfigChanged;
    reportDynAttributeValues(&id, 1, nullptr);
    config_changed_ = 0;
  }
  for (auto& a : accepted)
    if (a.rm_attribute_id == kAttrRefreshInterval && a.rm_value.val_uint32 != refresh_interval_)
      changeRefreshInterval(a.rm_value.val_uint32);
}

void SensorRcp::changeRefreshInterval(std::uint32_t interval) {
  norq_rmf2v::RMMonitor* m = getRccp()->getMonitor();
  std::uint32_t old = refresh_interval_.exchange(interval);
  for (int id = 1; id <= kDynQuantum; ++id) {
    if (!testMonitoringFlag(id) || !in_set(runCmdForUpdate, id)) continue;
    if (old != 0 && m) m->unregisterAttr(this, id);
    if (interval != 0 && m) m->registerAttr(this, interval, id, 1);
  }
}

void SensorRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  norq_rmf2v::RMAttrNotify notify(this);
  std::vector<int> read = notify.notifiedOf(ids, count);
  if (read.empty()) return;
  RowValues row;
  if (!row.readResource(getRccp()->getResourceTable(), getResourceHandle(), read)) return;
  notify.deliverPers(rsp, row.attributeValues(read, kAttrResourceHandle, getResourceHandle()));
}

// ---- monitoring and runs

// A command-driven attribute is sampled at the refresh interval (none: only
// on request and by action) while it is monitored.
void SensorRcp::startMonitoring(rm_attribute_id_t id, int) {
  if (!in_set(runCmdForUpdate, id) || refresh_interval_ == 0) return;
  if (auto* m = getRccp()->getMonitor()) m->registerAttr(this, refresh_interval_, id, 1);
}

void SensorRcp::stopMonitoring(rm_attribute_id_t id) {
  if (!in_set(runCmdForUpdate, id) || refresh_interval_ == 0) return;
  if (auto* m = getRccp()->getMonitor()) m->unregisterAttr(this, id);
}

unsigned SensorRcp::monitorRegistrations() {
  norq_rmf2v::RMMonitor* m = getRccp()->getMonitor();
  return m ? m->registeredCount(this) : 0;
}

bool SensorRcp::run(bool withResponse, std::uint16_t* changed) {
  std::vector<std::string> env;
  {
    std::lock_guard<std::mutex> lock(value_mu_);
    if (values_.savedDataEnv) env.push_back(*values_.savedDataEnv);
  }
  std::string name = getName();
  std::string user = runUser();
  RunLimits limits = sensorRccp()->runLimits();
  // Root's sensors run until their command ends. The limit holds only for a
  // sensor another user defined: its command, hung, would hold one of the
  // daemon's few request threads, and a few of them every sensor. A row with
  // no owner was written before rows recorded one, when only root could
  // define a sensor: it is root's. A row that cannot be read keeps the limit.
  std::uint32_t owner = 1;
  try {
    owner = rmcommon::read_owner(getRccp()->getResourceTable(), *getResourceHandle());
  } catch (const std::exception&) {
  }
  if (owner == 0 || owner == rmcommon::kNoOwner) limits.timeLimitSeconds = 0;
  trace_info(2, "sensor %s: running \"%s\" as %s", name.c_str(), command_.c_str(), user.c_str());
  RunResult r = run_sensor_command(command_, user, env, limits);
  ErrorRef e;
  switch (r.outcome) {
    case RunResult::kExited: break;
    case RunResult::kTimedOut:
      e = pkg_error(kErrBadValue, kMsgTimedOut, "SensorRcp::reportDynAttributeValues", name.c_str(),
                    static_cast<int>(limits.timeLimitSeconds));
      break;
    case RunResult::kOutputTooLong:
      e = pkg_error(kErrBadValue, kMsgOutputTooLong, "SensorRcp::reportDynAttributeValues", name.c_str(),
                    static_cast<int>(limits.outputLimit));
      break;
    case RunResult::kNoSuchUser:
      e = pkg_error(kErrBadValue, kMsgNoSuchUser, "SensorRcp::reportDynAttributeValues", name.c_str(), user.c_str());
      break;
    case RunResult::kNotStarted:
      e = pkg_error(kErrBadValue, kMsgNotStarted, "SensorRcp::reportDynAttributeValues", name.c_str(), r.error);
      break;
  }
  // A run that did not end on its own changes nothing.
  if (e) return false;
  std::uint32_t status = static_cast<std::uint32_t>(r.status);
  bool failed = (error_exit_value_ == kExitNonZero && status != 0) || (error_exit_value_ == kExitZero && status == 0);
  if (failed) {
    if (!withResponse) return false;
    ErrorRef x(pkg_error(kErrBadValue, kMsgExitCode, "SensorRcp::reportDynAttributeValues", name.c_str(),
                         static_cast<int>(status)));
  }
  updateValues(&r.output, status, changed);
  return true;
}

void SensorRcp::updateValues(const std::string* output, std::uint32_t status, std::uint16_t* changed) {
  auto mark = [&](int id) { *changed = static_cast<std::uint16_t>(*changed | (1u << id)); };
  std::lock_guard<std::mutex> lock(value_mu_);
  if (output && !output->empty()) {
    std::string_view text(*output);
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    SensorOutput o;
    OutputFault f = parse_sensor_output(text, &o);
    if (f != OutputFault::kOk) {
      trace_info(2, "sensor output taken as text: %s", fault_name(f));
      o = SensorOutput{};
      o.string = std::string(text);
    }
    if (o.string && *o.string != values_.string) {
      values_.string = std::move(*o.string);
      mark(kDynString);
    }
    if (o.savedData) {
      std::optional<std::string> env;
      if (!o.savedData->empty()) env = "SENSOR_SavedData=" + *o.savedData;
      values_.savedDataEnv = std::move(env);
    }
    if (o.quantum) mark(kDynQuantum);
    if (o.int32 && *o.int32 != values_.int32) values_.int32 = *o.int32, mark(kDynInt32);
    if (o.uint32 && *o.uint32 != values_.uint32) values_.uint32 = *o.uint32, mark(kDynUint32);
    if (o.int64 && *o.int64 != values_.int64) values_.int64 = *o.int64, mark(kDynInt64);
    if (o.uint64 && *o.uint64 != values_.uint64) values_.uint64 = *o.uint64, mark(kDynUint64);
    // A value counts as changed unless it compares equal (a NaN always differs).
    if (o.float32 && !(*o.float32 == values_.float32)) values_.float32 = *o.float32, mark(kDynFloat32);
    if (o.float64 && !(*o.float64 == values_.float64)) values_.float64 = *o.float64, mark(kDynFloat64);
  }
  if (status != values_.exitValue) {
    values_.exitValue = status;
    mark(kDynExitValue);
  }
}

void SensorRcp::valueEntry(int id, const Values& v, rm_attribute_value* out, std::string* keep) const {
  out->rm_attribute_id = id;
  out->rm_data_type = dynResAttrs[id].dataType;
  out->rm_value = kz_value_t{};
  switch (id) {
    case kDynConfigChanged: out->rm_value.val_uint32 = config_changed_; break;
    case kDynExitValue: out->rm_value.val_uint32 = v.exitValue; break;
    case kDynString:
      *keep = v.string;
      out->rm_value.ptr_char = keep->data();
      break;
    case kDynInt32: out->rm_value.val_int32 = v.int32; break;
    case kDynUint32: out->rm_value.val_uint32 = v.uint32; break;
    case kDynInt64: out->rm_value.val_int64 = v.int64; break;
    case kDynUint64: out->rm_value.val_uint64 = v.uint64; break;
    case kDynFloat32: out->rm_value.val_float32 = v.float32; break;
    case kDynFloat64: out->rm_value.val_float64 = v.float64; break;
    case kDynQuantum: out->rm_value.val_uint32 = 1; break;
    default: break;
  }
}

void SensorRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  norq_rmf2v::lockRcp lock(this);
  std::uint16_t reportable = rsp ? 0xFFFF : static_cast<std::uint16_t>(1u << kDynConfigChanged);
  // A request for fewer attributes than are registered comes while the
  // sensor is already watched: its values are current.
  bool ran = rsp && count < monitorRegistrations();
  std::uint16_t handled = 0;
  std::vector<int> order;
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    if (id < 0 || id > kDynQuantum || in_set(handled, id) || !testMonitoringFlag(id)) continue;
    if (in_set(runCmdForUpdate, id) && !ran) {
      ran = true;
      std::uint16_t changed = 0;
      if (!run(rsp != nullptr, &changed) && !rsp) return;
      reportable = static_cast<std::uint16_t>(reportable | changed);
    }
    handled = static_cast<std::uint16_t>(handled | (1u << id));
    order.push_back(id);
  }
  Values v = values();
  std::vector<rm_attribute_value> out;
  std::string keep;
  for (int id : order) {
    if (!in_set(reportable, id)) continue;
    rm_attribute_value a{};
    valueEntry(id, v, &a, &keep);
    out.push_back(a);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

// ---- actions

void SensorRcp::invokeAction(RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  if (actionId < 0 || actionId >= kResActionCount) {
    ErrorRef e(pkg_error(kErrNoSuchAction, kMsgActionId, "SensorRcp::invokeAction", actionId, kSensorClass));
    rsp->ActionErrorResponse(actionId, e.e);
    rsp->ResponseComplete();
    return;
  }
  cu_error_t* err = nullptr;
  if (checkActionInput(input, resActions[actionId], &err, 4)) {
    ErrorRef e(err);
    rsp->ActionErrorResponse(actionId, e.e);
    rsp->ResponseComplete();
    return;
  }
  if (actionId == kActionRunCommand) {
    std::uint32_t wait = input->elements[0].value.val_uint32;
    if (wait > 1) {
      // Neither "run and wait" nor "run": refused as bad input, so that the
      // requester hears why nothing ran.
      ErrorRef e(pkg_common_error(kErrBadActionInput, "SensorRcp::invokeAction"));
      rsp->ActionErrorResponse(actionId, e.e);
      rsp->ResponseComplete();
      return;
    }
    std::vector<rm_attribute_id_t> ids;
    for (int id = 1; id <= kDynQuantum; ++id)
      if (testMonitoringFlag(id) && in_set(runCmdForUpdate, id)) ids.push_back(id);
    std::uint32_t result = ids.empty() ? 1 : 0;
    if (wait == 1 && !ids.empty()) reportDynAttributeValues(ids.data(), static_cast<unsigned>(ids.size()), nullptr);
    kz_structured_data_t* out = result_sd(result);
    rsp->ActionResponse(actionId, out);
    std::free(out);
    rsp->ResponseComplete();
    if (wait == 0 && !ids.empty()) reportDynAttributeValues(ids.data(), static_cast<unsigned>(ids.size()), nullptr);
    return;
  }
  // SetValues: the values feed the conditions on this sensor, so they are its owner's (or root's) to give.
  if (!rmcommon::caller_owns(rsp, this)) {
    ErrorRef e(pkg_error(kErrBadValue, kMsgNotOwner, "SensorRcp::invokeAction", getName().c_str()));
    rsp->ActionErrorResponse(actionId, e.e);
    rsp->ResponseComplete();
    return;
  }
  const kz_sd_element_t* el = input->elements;
  std::uint32_t field = el[0].value.val_uint32;
  std::uint32_t reported = 0;
  std::vector<int> report;
  {
    std::lock_guard<std::mutex> lock(value_mu_);
    if (field & kFieldString) {
      const char* s = el[1].value.ptr_char;
      if (!*s) {
        ErrorRef e(pkg_error(kErrBadActionInput, kMsgActionEmptyString, "SensorRcp::invokeAction"));
        rsp->ActionErrorResponse(actionId, e.e);
        rsp->ResponseComplete();
        return;
      }
      if (values_.string != s) {
        values_.string = s;
        report.push_back(kDynString);
      }
    }
    if (field & kFieldQuantum) report.push_back(kDynQuantum);
    if ((field & kFieldInt32) && el[2].value.val_int32 != values_.int32)
      values_.int32 = el[2].value.val_int32, report.push_back(kDynInt32);
    if ((field & kFieldUint32) && el[3].value.val_uint32 != values_.uint32)
      values_.uint32 = el[3].value.val_uint32, report.push_back(kDynUint32);
    if ((field & kFieldInt64) && el[4].value.val_int64 != values_.int64)
      values_.int64 = el[4].value.val_int64, report.push_back(kDynInt64);
    if ((field & kFieldUint64) && el[5].value.val_uint64 != values_.uint64)
      values_.uint64 = el[5].value.val_uint64, report.push_back(kDynUint64);
    if ((field & kFieldFloat32) && !(el[6].value.val_float32 == values_.float32))
      values_.float32 = el[6].value.val_float32, report.push_back(kDynFloat32);
    if ((field & kFieldFloat64) && !(el[7].value.val_float64 == values_.float64))
      values_.float64 = el[7].value.val_float64, report.push_back(kDynFloat64);
  }
  static const std::uint32_t kBit[] = {0, 0, kFieldString, kFieldInt32, kFieldUint32, kFieldInt64,
                                       kFieldUint64, kFieldFloat32, kFieldFloat64, kFieldQuantum};
  Values v = values();
  std::vector<rm_attribute_value> out;
  std::string keep;
  for (int id : report) {
    if (!testMonitoringFlag(id)) continue;
    rm_attribute_value a{};
    valueEntry(id, v, &a, &keep);
    out.push_back(a);
    reported |= kBit[id];
  }
  if (!out.empty()) notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
  kz_structured_data_t* res = result_sd(reported);
  rsp->ActionResponse(actionId, res);
  std::free(res);
  rsp->ResponseComplete();
}

}  // namespace prober
