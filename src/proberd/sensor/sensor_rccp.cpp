#include "proberd/sensor/sensor_rccp.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/norq_base/c_command.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_table_rows.h"
#include "proberd/messages/prober_messages.h"
#include "proberd/sensor/sensor_defs.h"
#include "proberd/sensor/sensor_rcp.h"
#include "proberd/sensor/sensor_rows.h"
#include "proto/rm_stream/client_identity.h"
#include "rmcommon/attrs/class_row_attributes.h"
#include "rmcommon/attrs/tree_mount.h"
#include "rmcommon/owner/resource_owner.h"

namespace prober {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

namespace {

cu_error_t* bad_attr_id(const char* function) { return pkg_error(kErrBadValue, kMsgBadAttrId, function); }

bool in_set(std::uint16_t set, int id) { return id >= 0 && id < 16 && (set & (1u << id)); }

// The uid of a user, or -1 when it does not resolve.
long long uid_of(const char* name) {
  long sz = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(sz > 0 ? static_cast<std::size_t>(sz) : 16384);
  passwd pw{}, *found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(name, &pw, buf.data(), buf.size(), &found)) == EINTR) {
  }
  return rc == 0 && found ? static_cast<long long>(pw.pw_uid) : -1;
}

}  // namespace

bool requester_is_root(norq_rmf2v::RMResponse* rsp) { return rsp && rsp->ClientIsRoot(); }

bool requester_may_run_as(norq_rmf2v::RMResponse* rsp, uid_t uid) {
  if (requester_is_root(rsp)) return true;
  const rmp::ClientIdentity* id = rsp ? rsp->GetClientIdentity() : nullptr;
  // A uid is this node's only when the kernel gave it here.
  return id && (id->flags & rmp::kIdentityKernelCreds) && !(id->flags & rmp::kIdentityFromPeer) && id->uid == uid;
}

SensorRccp::SensorRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : norq_rmf2v::RMEventClassRccp(className, type, rmcp, kPersClassAttrCount, kDynClassAttrCount, bad_attr_id),
      limits_(limits_from_environment()) {
  // Sensors: ids refused with the manager's own message, varieties not
  // looked at, a failed start answered, a failed stop not.
  norq_rmf2v::RMAttrRules sensors;
  sensors.badId = bad_attr_id;
  sensors.checkPersVariety = sensors.checkDynVariety = false;
  sensors.catchStop = false;
  sensors.persCount = kPersResAttrCount;
  sensors.dynCount = kDynQuantum + 1;
  setResourceAttrRules(sensors);
  setAttributeDefs(norq_rmf::rm_upgrade_defs(persClassAttrs, kPersClassAttrCount), kPersClassAttrCount,
                   norq_rmf::rm_upgrade_defs(persResAttrs, kPersResAttrCount), kPersResAttrCount,
                   norq_rmf::rm_upgrade_defs(dynClassAttrs, kDynClassAttrCount), kDynClassAttrCount,
                   norq_rmf::rm_upgrade_defs(dynResAttrs, kDynResAttrCount), kDynResAttrCount);
  norq_rmf::RMTree* tree = getRmcp()->getTree();
  {
    rmcommon::TreeMount m(tree);
    class_table_ = norq_rmf::RMCreateClassTable(tree, kClassTablePath, persClassAttrs, kPersClassAttrCount, "Variety");
    resource_table_ = norq_rmf::RMCreateResourceTable(tree, kResourceTablePath, persResAttrs, kPersResAttrCount,
                                                      "ResourceHandle", nullptr);
    setResourceTable(resource_table_);
  }
  rmcommon::add_owner_column(this);
  unsigned rows = resource_table_->getRowCount();
  for (unsigned r = 0; r < rows; ++r) {
    RowValues row;
    row.readIndex(resource_table_, r,
                  {kAttrName, kAttrResourceHandle, kAttrCommand, kAttrErrorExitValue, kAttrUserName, kAttrRefreshInterval});
    const char* user = row.at(4).ptr_char;
    new SensorRcp(row.at(1).ptr_rsrc_handle, this, row.at(0).ptr_char, row.at(2).ptr_char, row.at(5).val_uint32,
                  user && *user ? user : nullptr, row.at(3).val_uint32);
  }
  monitor_ = std::make_unique<norq_rmf2v::RMMonitor>(this);
  trace_info(1, "%s: %u sensors", kSensorClass, rows);
}

SensorRccp::~SensorRccp() {
  monitor_.reset();
  norq_rmf::RMTree* tree = getRmcp()->getTree();
  tree->closeTable(resource_table_);
  tree->closeTable(class_table_);
  resource_table_ = class_table_ = nullptr;
}

norq_rmf2v::RMRcp* SensorRccp::createRCP(const kz_resource_handle_t*, cu_error_t** err) {
  if (err) *err = pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "SensorRccp::createRCP");
  return nullptr;
}

bool SensorRccp::containsCtrlChars(const char* s) {
  if (!s) return false;
  for (; *s; ++s)
    if (std::iscntrl(static_cast<unsigned char>(*s))) return true;
  return false;
}

bool SensorRccp::isBlank(const char* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (std::isprint(static_cast<unsigned char>(*s))) return false;
  return true;
}

int SensorRccp::validateUserName(const char* name) {
  long sz = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(sz > 0 ? static_cast<std::size_t>(sz) : 16384);
  passwd pw{}, *found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(name, &pw, buf.data(), buf.size(), &found)) == EINTR) {
  }
  return rc;
}

SensorRcp* SensorRccp::findRcpByName(const std::string& name) {
  struct Walk {
    const std::string* name;
    SensorRcp* found = nullptr;
  } w{&name};
  enumerateRcps(
      [](void* token, norq_rmf2v::RMRcp* rcp, int) {
        auto* w = static_cast<Walk*>(token);
        auto* s = static_cast<SensorRcp*>(rcp);
        if (s->getName() != *w->name) return 1;
        w->found = s;
        return 0;
      },
      &w);
  return w.found;
}

int SensorRccp::checkName(const char* name) {
  if (containsCtrlChars(name)) return kMsgNameCtrl;
  if (isBlank(name)) return kMsgNameBlank;
  if (findRcpByName(name)) return kMsgNameDefined;
  return 0;
}

// ---- resources

void SensorRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  norq_rmf2v::RMEnumerateTableRows(resource_table_, rsp, nullptr);
}

void SensorRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  norq_rmf2v::RMEnumerateTableRows(resource_table_, rsp, select);
}

void SensorRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                         kz_resource_handle_t* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
    } else {
      ErrorRef e(pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "SensorRccp::validateResourceHandles"));
      rsp->ValidateResourceHandlesResponse(&handles[i], e.e);
    }
  }
  rsp->ResponseComplete();
}

void SensorRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                rm_attribute_value* values, unsigned count) {
  const char* fn = "SensorRccp::defineResource";
  norq_rmf2v::lockRccp lock(this);
  const char* name = nullptr;
  const char* command = nullptr;
  const char* user = "";
  std::uint32_t refresh = 0, exit_setting = kDefErrorExitValue;
  bool node_ids_given = false;
  std::uint16_t seen = 0;
  std::vector<const rm_attribute_value*> row;
  ErrorRef err;
  for (unsigned i = 0; i < count && !err; ++i) {
    const rm_attribute_value& v = values[i];
    int id = v.rm_attribute_id;
    if (id < 0 || id >= kPersResAttrCount) {
      err = pkg_error(kErrBadValue, kMsgBadAttrId, fn);
      break;
    }
    const RMPersAttrDef& d = persResAttrs[id];
    if (in_set(seen, id)) {
      err = pkg_error(kErrBadValue, kMsgRepeated, fn, d.pName);
    } else if (v.rm_data_type != d.dataType) {
      err = pkg_error(kErrWrongType, kMsgWrongType, fn, d.pName);
    } else if (in_set(SensorInvAttrList, id)) {
      err = pkg_error(kErrBadValue, kMsgNotAtDefine, fn, d.pName);
    } else {
      switch (id) {
        case kAttrName:
          if (int msg = checkName(v.rm_value.ptr_char))
            err = msg == kMsgNameDefined ? pkg_error(kErrBadValue, msg, fn, v.rm_value.ptr_char)
                                         : pkg_error(kErrBadValue, msg, fn);
          name = v.rm_value.ptr_char;
          break;
        case kAttrNodeIDs: {
          const kz_array_t* a = v.rm_value.ptr_array;
          if (!a || a->count != 1 || a->elements[0].val_uint64 != getRmcp()->getNodeId())
            err = pkg_common_error(kErrBadActionInput, fn);
          node_ids_given = true;
          break;
        }
        case kAttrCommand:
          if (containsCtrlChars(v.rm_value.ptr_char) || isBlank(v.rm_value.ptr_char))
            err = pkg_error(kErrBadValue, kMsgCommandBad, fn);
          command = v.rm_value.ptr_char;
          break;
        case kAttrUserName:
          user = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
          if (!isBlank(user))
            if (int rc = validateUserName(user)) err = pkg_error(kErrBadValue, kMsgUserBad, fn, rc);
          break;
        case kAttrRefreshInterval:
          refresh = v.rm_value.val_uint32;
          if (refresh > 0 && refresh < kMinRefreshInterval) err = pkg_error(kErrBadValue, kMsgInterval, fn);
          break;
        case kAttrErrorExitValue:
          exit_setting = v.rm_value.val_uint32;
          if (exit_setting > kExitZero) err = pkg_error(kErrBadValue, kMsgErrorExitValue, fn);
          break;
        default:
          break;
      }
    }
    seen = static_cast<std::uint16_t>(seen | (1u << id));
    if (!err) row.push_back(&v);
  }
  if (!err) {
    for (int id : {kAttrName, kAttrCommand, kAttrRefreshInterval})
      if (!in_set(seen, id)) {
        err = pkg_error(kErrRequired, kMsgRequired, fn, persResAttrs[id].pName);
        break;
      }
  }
  if (!err && !requester_is_root(rsp)) {
    // Only root may have a command run as anybody but the requester: a
    // requester other than root whose sensor would run as guest, or as a user
    // the user database does not know, gets no command run under an identity
    // it cannot be held to. Root's definitions are taken as given (a user
    // that does not exist fails when the command runs).
    const char* run_as = isBlank(user) ? "guest" : user;
    long long uid = uid_of(run_as);
    if (uid < 0) {
      err = pkg_error(kErrBadValue, kMsgUserBad, fn, ENOENT);
    } else if (!requester_may_run_as(rsp, static_cast<uid_t>(uid))) {
      err = pkg_error(kErrBadValue, kMsgRootOnly, fn, run_as);
    }
  }
  if (err) {
    rsp->DefineResourceResponse(nullptr, err.e);
    return;
  }
  kz_resource_handle_t handle{};
  SensorRcp* sensor = nullptr;
  kz_array_t* nodes = nullptr;
  try {
    if (makeResourceHandles(getRmcp()->getNodeNumber(), 1, 1, &handle) != 0)
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", -1);
    std::vector<const char*> names{"ResourceHandle"};
    std::vector<kz_value_t> vals;
    std::vector<kz_data_type_t> types{KZ_RSRC_HANDLE_PTR};
    vals.reserve(row.size() + 2);
    kz_value_t hv{};
    hv.ptr_rsrc_handle = &handle;
    vals.push_back(hv);
    for (const rm_attribute_value* v : row) {
      names.push_back(persResAttrs[v->rm_attribute_id].pName);
      vals.push_back(v->rm_value);
      types.push_back(v->rm_data_type);
    }
    kz_value_t ov{};
    ov.val_uint32 = rmcommon::owner_of_caller(rsp);
    names.push_back(rmcommon::kOwnerColumn);
    vals.push_back(ov);
    types.push_back(KZ_UINT32);
    if (!node_ids_given) {
      nodes = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
      if (!nodes) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "malloc", ENOMEM);
      nodes->count = 1;
      nodes->elements[0].val_uint64 = getRmcp()->getNodeId();
      kz_value_t nv{};
      nv.ptr_array = nodes;
      names.push_back("NodeIDs");
      vals.push_back(nv);
      types.push_back(KZ_UINT64_ARRAY);
    }
    sensor = new SensorRcp(&handle, this, name, command, refresh, isBlank(user) ? nullptr : user, exit_setting);
    std::vector<const kz_value_t*> ptrs;
    for (auto& x : vals) ptrs.push_back(&x);
    resource_table_->addRow(names.data(), ptrs.data(), types.data(), static_cast<unsigned>(names.size()));
    std::free(nodes);
    nodes = nullptr;
  } catch (const std::exception& ex) {
    std::free(nodes);
    if (sensor) sensor->deleteRcp();
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    rsp->DefineResourceResponse(&handle, e.e);
    return;
  }
  rsp->DefineResourceResponse(&handle, nullptr);
  trace_info(1, "sensor %s defined, running \"%s\" every %u s", name, command, refresh);
  rm_attribute_id_t id = kClassResourceDefined;
  reportDynAttributeValues(&id, 1, nullptr);
  reevaluateMatchSets(&handle, 1);
}

void SensorRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                   kz_resource_handle_t* handles, unsigned count) {
  std::vector<kz_resource_handle_t> gone;
  {
    norq_rmf2v::lockRccp lock(this);
    for (unsigned i = 0; i < count; ++i) {
      norq_rmf2v::RMRcp* rcp = findRcpByHandle(&handles[i]);
      if (!rcp) {
        ErrorRef e(pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "SensorRccp::undefineResources"));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      if (!rmcommon::caller_owns(rsp, rcp)) {
        ErrorRef e(pkg_error(kErrBadValue, kMsgNotOwner, "SensorRccp::undefineResources",
                             static_cast<SensorRcp*>(rcp)->getName().c_str()));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      try {
        sr_binding_t b{"RH", KZ_RSRC_HANDLE_PTR, {}};
        b.value.ptr_rsrc_handle = &handles[i];
        resource_table_->deleteRows("ResourceHandle == $RH", &b, 1);
      } catch (const std::exception& ex) {
        ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
        rsp->UndefineResourcesResponse(&handles[i], e.e);
        continue;
      }
      rsp->UndefineResourcesResponse(&handles[i], nullptr);
      rcp->deleteRcp();
      gone.push_back(handles[i]);
    }
  }
  rsp->ResponseComplete();
  if (gone.empty()) return;
  rm_attribute_id_t id = kClassResourceUndefined;
  reportDynAttributeValues(&id, 1, nullptr);
  for (auto& h : gone) reevaluateMatchSets(&h, 0);
  notifyResourcesUndefined(gone.data(), static_cast<unsigned>(gone.size()));
}

void SensorRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void SensorRccp::coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

// ---- class attributes

void SensorRccp::getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  rmcommon::answer_class_row_read(
      rsp, class_table_, std::span<const RMPersAttrDef>(persClassAttrs), ids, count,
      [](int) { return pkg_error(kErrBadValue, kMsgBadAttrId, "SensorRccp::getClassAttributeValues"); },
      [](int id) {
        return pkg_error(kErrRepeated, kMsgRepeated, "SensorRccp::getClassAttributeValues", persClassAttrs[id].pName);
      });
}

void SensorRccp::setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::uint8_t seen = 0;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    ErrorRef e;
    if (id < 0 || id >= kPersClassAttrCount) {
      e = pkg_error(kErrBadValue, kMsgBadAttrId, "SensorRccp::setClassAttributeValues");
    } else if (seen & (1u << id)) {
      e = pkg_error(kErrRepeated, kMsgRepeated, "SensorRccp::setClassAttributeValues", persClassAttrs[id].pName);
    } else if (persClassAttrs[id].properties & 0x20) {
      e = pkg_error(kErrReadOnly, kMsgReadOnly, "SensorRccp::setClassAttributeValues", persClassAttrs[id].pName);
    } else if (values[i].rm_data_type != persClassAttrs[id].dataType) {
      e = pkg_error(kErrWrongType, kMsgWrongType, "SensorRccp::setClassAttributeValues", persClassAttrs[id].pName);
    }
    if (id >= 0 && id < 8) seen = static_cast<std::uint8_t>(seen | (1u << id));
    // Every class attribute is read-only: nothing is ever written.
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

void SensorRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  rmcommon::report_class_row(norq_rmf2v::RMAttrNotify(this), class_table_, persClassAttrs, ids, count, rsp);
}

}  // namespace prober
