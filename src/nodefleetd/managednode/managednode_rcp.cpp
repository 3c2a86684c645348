#include "nodefleetd/managednode/managednode_rcp.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace nodefleet {

int checkForDuplicateStrings(const kz_array_t* strings) {
  for (std::uint32_t i = 0; strings && i < strings->count; ++i)
    for (std::uint32_t k = i + 1; k < strings->count; ++k) {
      const char* a = strings->elements[i].ptr_char;
      const char* b = strings->elements[k].ptr_char;
      if (a && b && std::strcmp(a, b) == 0) return 1;
    }
  return 0;
}

struct ManagedNodeRcp::Change {
  std::set<int> taken;
  std::vector<int> ids;
  std::vector<const char*> names;
  std::vector<const kz_value_t*> values;
  std::vector<kz_data_type_t> types;
  norq_rmf::RMValueList notify;
  std::string oldHost;
  const char* rename = nullptr;
  kz_value_t renameValue{};
  unsigned long long oldId = 0, newId = 0;
  bool idGiven = false;
  std::vector<std::string> oldAddrs;
  const kz_array_t* newAddrs = nullptr;
  bool addrsGiven = false;
  bool partition = false, mode = false;
  std::vector<kz_value_t> stored;  // the manager's changes: stored values of the request's ids
  std::vector<kz_data_type_t> storedTypes;
};

ManagedNodeRcp::ManagedNodeRcp(const kz_resource_handle_t* handle, ManagedNodeRccp* rccp, std::uint32_t variety)
    : RMRcp(handle, rccp, variety),
      mn_(rccp),
      attrs_(this, "ManagedNodeRcp", mnPersResAttrs, kMnPersCount, mnDynResAttrs, kMnDynCount,
             [this](int id, rm_attribute_value* out) {
               switch (id) {
                 case kMnConfigChanged:
                   out->rm_value.val_uint32 = configChanged_.load();
                   return true;
                 case kMnStatus:
                   out->rm_value.val_uint32 = getStatus();
                   return true;
                 case kMnPowerStatus:
                   out->rm_value.val_uint32 = getPowerStatus();
                   return true;
                 case kMnChangedAttributes: {
                   changedArray_.assign(KZ_ARRAY_SIZE(changedNames_.size()), 0);
                   auto* a = reinterpret_cast<kz_array_t*>(changedArray_.data());
                   a->count = static_cast<std::uint32_t>(changedNames_.size());
                   for (std::size_t i = 0; i < changedNames_.size(); ++i)
                     a->elements[i].ptr_char = const_cast<char*>(changedNames_[i]);
                   out->rm_value.ptr_array = a;
                   return true;
                 }
                 case kMnInstallStatus:
                   installStatus_ = getMode();
                   out->rm_value.ptr_char = installStatus_.data();
                   return true;
                 default:
                   return false;
               }
             }) {}

ManagedNodeRcp::~ManagedNodeRcp() = default;

std::uint64_t ManagedNodeRcp::readNumber(int id) {
  try {
    std::vector<kz_value_t> v;
    if (!read_row(mn_->table(), getResourceHandle(), {mnPersResAttrs[id].pName}, &v)) return 0;
    return mnPersResAttrs[id].dataType == KZ_UINT64 ? v[0].val_uint64 : v[0].val_uint32;
  } catch (...) {
    return 0;
  }
}

std::string ManagedNodeRcp::getHostName() {
  try {
    std::vector<kz_value_t> v;
    if (!read_row(mn_->table(), getResourceHandle(), {"Hostname"}, &v)) return "";
    std::string s = v[0].ptr_char ? v[0].ptr_char : "";
    std::free(v[0].ptr_char);
    return s;
  } catch (...) {
    return "";
  }
}

std::string ManagedNodeRcp::getMode() {
  try {
    std::vector<kz_value_t> v;
    if (!read_row(mn_->table(), getResourceHandle(), {"Mode"}, &v)) return "";
    std::string s = v[0].ptr_char ? v[0].ptr_char : "";
    std::free(v[0].ptr_char);
    return s;
  } catch (...) {
    return "";
  }
}

unsigned long long ManagedNodeRcp::getHostUniversalId() { return readNumber(kMnUniversalId); }
unsigned ManagedNodeRcp::getAllowManageReqFlag() { return static_cast<unsigned>(readNumber(kMnAllowManageRequest)); }
unsigned ManagedNodeRcp::getControlFlag() { return static_cast<unsigned>(readNumber(kMnControlFlag)); }

std::vector<std::string> ManagedNodeRcp::getConnectivityIPAddrs() {
  std::vector<std::string> out;
  try {
    std::vector<kz_value_t> v;
    if (!read_row(mn_->table(), getResourceHandle(), {"ConnectivityIPAddrs"}, &v)) return out;
    for (std::uint32_t i = 0; v[0].ptr_array && i < v[0].ptr_array->count; ++i)
      out.push_back(v[0].ptr_array->elements[i].ptr_char ? v[0].ptr_array->elements[i].ptr_char : "");
    std::free(v[0].ptr_array);
  } catch (...) {
  }
  return out;
}

bool ManagedNodeRcp::isMinManagedNode() { return ManagedNodeRccp::isModeMinManaged(getMode().c_str()); }

unsigned ManagedNodeRcp::getStatus() {
  if (isMinManagedNode()) return mn_->fping().getHostStatus(getHostName().c_str());
  return status_.load();
}

unsigned ManagedNodeRcp::getPowerStatus() {
  std::string host = getHostName();
  if (host.empty()) return 127;
  if (mn_->onConsole()) return static_cast<unsigned>(mn_->partitions().getHostStatus(host.c_str()));
  return powerStatus_.load();
}

void ManagedNodeRcp::setHeartbeat(unsigned status) {
  if (::strcasecmp(getMode().c_str(), "PreManaged") == 0) return;
  if (status_.exchange(status) == status) return;
  attrs_.report(kMnStatus);
}

void ManagedNodeRcp::setPowerStatus(unsigned status) {
  // On the console the value reported is the partition poller's, which
  // calls this only when it saw a change: the stored copy does not decide.
  if (powerStatus_.exchange(status) == status && !mn_->onConsole()) return;
  attrs_.report(kMnPowerStatus);
}

void ManagedNodeRcp::reportChanged(const std::vector<int>& ids, bool modeChanged) {
  std::lock_guard<std::recursive_mutex> l(reportMu_);
  if (ids.empty()) return;
  if (attrs_.monitored(kMnConfigChanged)) {
    configChanged_ = 1;
    attrs_.report(kMnConfigChanged);
    configChanged_ = 0;
  }
  if (attrs_.monitored(kMnChangedAttributes)) {
    changedNames_.clear();
    for (int id : ids) changedNames_.push_back(mnPersResAttrs[id].pName);
    attrs_.report(kMnChangedAttributes);
    changedNames_.clear();
  }
  if (modeChanged && attrs_.monitored(kMnInstallStatus)) attrs_.report(kMnInstallStatus);
}

void ManagedNodeRcp::attrValChngNotification(kz_value_t value, int id) {
  if (attrs_.notified(id)) {
    rm_attribute_value v{id, mnPersResAttrs[id].dataType, value};
    notifyPersistentResourceAttrsModified(&v, 1);
  }
  reportChanged({id}, id == kMnMode);
}

void ManagedNodeRcp::addPartitionEntry() {
  std::vector<kz_value_t> v;
  if (!read_row(mn_->table(), getResourceHandle(), {"Hostname", "HWModel", "HWSerialNum", "LParID"}, &v)) return;
  auto t = [&](int i) { return std::string(v[i].ptr_char ? v[i].ptr_char : ""); };
  std::string key = t(3) + "*" + t(1) + "*" + t(2);
  mn_->partitions().addHost(t(0).c_str(), key.c_str());
  free_values({KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_CHAR_PTR}, &v);
  attrs_.report(kMnPowerStatus);
}

bool ManagedNodeRcp::checkValue(const rm_attribute_value& v, Change* c, cu_error_t** error, const char* op) {
  *error = attrs_.checkChange(v, c->taken, op);
  if (*error) return false;
  switch (v.rm_attribute_id) {
    case kMnHostname: {
      const char* h = v.rm_value.ptr_char;
      if (h && *h && c->oldHost == h) break;
      int e = mn_->hostnameExists(h, error);
      if (e == 1)
        *error = pkg_error(kErrBadValue, kMsgHostExists, op, nullptr, h);
      else if (e == 0 && h)
        // A new name meets the define's rules: it becomes a node-table entry,
        // an ACL line and an argument of outside commands.
        *error = ManagedNodeRccp::checkHostname(h, op);
      if (*error) return false;
      if (h) c->rename = h;
      c->partition = true;
      break;
    }
    case kMnHWType:
    case kMnHWModel:
    case kMnHWSerialNum:
    case kMnLParID:
      c->partition = true;
      break;
    case kMnUniversalId:
      c->idGiven = true;
      c->newId = v.rm_value.val_uint64;
      if (c->newId != c->oldId && mn_->universalIdExists(c->newId, error) == 1) {
        *error = pkg_error(kErrBadValue, kMsgIdExists, op, nullptr);
        return false;
      }
      break;
    case kMnAllowManageRequest:
      if (v.rm_value.val_uint32 > 1) {
        *error = pkg_error(kErrBadSetting, kMsgAllowManageRequest, op, nullptr);
        return false;
      }
      break;
    case kMnMode:
      c->mode = true;
      break;
    case kMnConsoleSerialSpeed:
      if (v.rm_value.val_uint32 < 1 || v.rm_value.val_uint32 > 230400) {
        *error = pkg_error(kErrBadSetting, kMsgSerialSpeed, op, nullptr);
        return false;
      }
      break;
    case kMnConnectivityIPAddrs:
      // As at define: the monitoring daemon's node table takes no more.
      if (v.rm_value.ptr_array && v.rm_value.ptr_array->count > ManagedNodeRccp::kMaxAddresses) {
        *error = pkg_error(kErrBadValue, kMsgTooMany, op, nullptr, "ConnectivityIPAddrs",
                           static_cast<int>(ManagedNodeRccp::kMaxAddresses));
        return false;
      }
      c->addrsGiven = true;
      c->newAddrs = v.rm_value.ptr_array;
      break;
    default:
      break;
  }
  return true;
}

int ManagedNodeRcp::apply(const rm_attribute_value* values, unsigned count, norq_rmf2v::RMAttributeIdResponse* rsp,
                          bool manager, cu_error_t** error) {
  const char* op = manager ? "updateAttributeValues" : "setAttributeValues";
  Change c;
  c.oldHost = getHostName();
  c.oldId = getHostUniversalId();
  c.oldAddrs = getConnectivityIPAddrs();
  if (manager) {
    std::vector<const char*> names;
    for (unsigned i = 0; i < count; ++i) {
      int id = values[i].rm_attribute_id;
      names.push_back(id >= 0 && id < kMnPersCount ? mnPersResAttrs[id].pName : "ResourceHandle");
      c.storedTypes.push_back(id >= 0 && id < kMnPersCount ? mnPersResAttrs[id].dataType : KZ_RSRC_HANDLE_PTR);
    }
    try {
      read_row(mn_->table(), getResourceHandle(), names, &c.stored);
    } catch (...) {
      c.stored.assign(count, kz_value_t{});
    }
  }
  bool modeSeen = false;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    cu_error_t* e = nullptr;
    if (!checkValue(v, &c, &e, op)) {
      if (manager) {
        *error = e;
        free_values(c.storedTypes, &c.stored);
        return -1;
      }
      rsp->AttributeIdResponse(v.rm_attribute_id, e);
      cu_rel_error_1(e);
      continue;
    }
    int id = v.rm_attribute_id;
    c.taken.insert(id);
    modeSeen |= id == kMnMode;
    if (manager && v.rm_data_type == KZ_CHAR_PTR && c.stored[i].ptr_char && v.rm_value.ptr_char &&
        std::strcmp(c.stored[i].ptr_char, v.rm_value.ptr_char) == 0) {
      nodefleetinfo_trace("Not updating id %d, No value change\n", id);
      if (id == kMnHostname) c.rename = nullptr;
      continue;
    }
    c.ids.push_back(id);
    c.names.push_back(mnPersResAttrs[id].pName);
    c.values.push_back(&v.rm_value);
    c.types.push_back(mnPersResAttrs[id].dataType);
    if (attrs_.notified(id)) c.notify.add(id, v.rm_data_type, v.rm_value);
    if (id == kMnHostname && c.rename) {
      c.renameValue.ptr_char = const_cast<char*>(c.rename);
      c.taken.insert(kMnName);
      c.ids.push_back(kMnName);
      c.names.push_back("Name");
      c.values.push_back(&c.renameValue);
      c.types.push_back(KZ_CHAR_PTR);
      if (attrs_.notified(kMnName)) c.notify.add(kMnName, KZ_CHAR_PTR, c.renameValue);
    }
  }
  if (manager) free_values(c.storedTypes, &c.stored);
  if (c.names.empty()) {
    if (manager) nodefleetinfo_trace("No Attributes to be updated\n");
    if (rsp) rsp->ResponseComplete();
    return 0;
  }
  cu_error_t* e = nullptr;
  if (!c.idGiven) c.newId = c.oldId;
  if (mn_->updateResourceData(c.oldHost.c_str(), c.oldId, c.rename, c.newId, c.names, c.values, c.types, &e) != 0) {
    if (manager) {
      *error = e;
      return -1;
    }
    for (int id : c.ids) rsp->AttributeIdResponse(id, e);
    cu_rel_error_1(e);
    rsp->ResponseComplete();
    return -1;
  }
  followUps(c);
  if (rsp) rsp->ResponseComplete();
  if (c.notify.size()) notifyPersistentResourceAttrsModified(c.notify.data(), c.notify.size());
  getRccp()->reevaluateMatchSets(getResourceHandle(), 2);
  reportChanged(c.ids, modeSeen);
  return 0;
}

void ManagedNodeRcp::followUps(Change& c) {
  bool min = isMinManagedNode();
  std::string host = c.rename ? c.rename : c.oldHost;
  if (!c.rename) {
    if (NodeChangeListener* g = mn_->nodeGroups()) g->nodeAttrChangeCB();
    if (!min)
      mn_->fping().removeHost(host.c_str());
    else if (!mn_->fping().isHostInList(host.c_str()))
      mn_->fping().addHost(host.c_str());
    attrs_.report(kMnStatus);
  } else {
    if (NodeChangeListener* g = mn_->nodeGroups()) g->nodeDelOrChangeCB(c.oldHost.c_str(), c.rename);
    mn_->fping().removeHost(c.oldHost.c_str());
    if (min) mn_->fping().addHost(c.rename);
  }
  if (mn_->onConsole() && c.partition) {
    mn_->partitions().removeHost(c.oldHost.c_str());
    addPartitionEntry();
  }
  if (MNNetworkInterfaceRccp* ifs = mn_->interfaces()) {
    std::vector<const char*> p;
    for (const std::string& a : c.oldAddrs) p.push_back(a.c_str());
    std::vector<unsigned char> old(KZ_ARRAY_SIZE(p.size()));
    auto* arr = reinterpret_cast<kz_array_t*>(old.data());
    arr->count = static_cast<std::uint32_t>(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) arr->elements[i].ptr_char = const_cast<char*>(p[i]);
    ifs->updateResources(c.oldHost.c_str(), c.rename, c.oldId, c.newId != c.oldId ? c.newId : 0, arr,
                         c.addrsGiven ? c.newAddrs : nullptr);
  }
}

void ManagedNodeRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                        unsigned count) {
  norq_rmf2v::lockRcp lock(this);
  attrs_.get(rsp, ids, count, mn_->table());
}

void ManagedNodeRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                        unsigned count) {
  norq_rmf2v::lockRcp lock(this);
  apply(values, count, rsp, false, nullptr);
}

int ManagedNodeRcp::updateAttributeValues(const rm_attribute_value* values, unsigned count, cu_error_t** error) {
  norq_rmf2v::lockRcp lock(this);
  *error = nullptr;
  return apply(values, count, nullptr, true, error);
}

void ManagedNodeRcp::invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  if (actionId == 0) {
    syncData(rsp, actionId, input);
  } else {
    ErrorRef e(pkg_common_error(kErrNoAction, "invokeAction"));
    rsp->ActionErrorResponse(actionId, e.e);
  }
  rsp->ResponseComplete();
}

void ManagedNodeRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                               norq_rmf2v::RMAttributeValueResponse* rsp) {
  attrs_.reportPers(ids, count, rsp, mn_->table());
}

void ManagedNodeRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                              norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::lock_guard<std::recursive_mutex> l(reportMu_);
  attrs_.reportDyn(ids, count, rsp);
}

}  // namespace nodefleet
