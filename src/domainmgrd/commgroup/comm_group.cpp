#include "domainmgrd/commgroup/comm_group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "domainmgrd/base/command_runner.h"
#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/change/control_lock.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/commgroup/cg_combine.h"
#include "domainmgrd/commgroup/cg_defs.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/table_rows.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/remote/connectivity.h"
#include "domainmgrd/topology/topology_update.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<CommunicationGroupRccp*> pCommunicationGroupRccp{nullptr};

namespace {

const char* kDefineFn = "CommunicationGroupRccp::defineResource";
const char* kUndefineFn = "CommunicationGroupRccp::undefineResources";
const char* kSetFn = "CommunicationGroupRcp::setAttributeValues";


bool leader_routed(int op, std::initializer_list<int> ops) {
  for (int o : ops)
    if (o == op) return true;
  return false;
}

class CommunicationGroupRcp : public norq_rmf2v::RMRcp {
 public:
  CommunicationGroupRcp(const kz_resource_handle_t* h, norq_rmf2v::RMRccp* c, unsigned variety, std::string name,
                        unsigned sensitivity, unsigned period)
      : norq_rmf2v::RMRcp(h, c, variety ? variety : 1), name_(std::move(name)), sens_(sensitivity), period_(period) {}
  const std::string& getName() const { return name_; }
  unsigned sensitivity() const { return sens_.load(); }
  unsigned period() const { return period_.load(); }

  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  // Each id answered as often as it is asked, in request order.
  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override {
    VuReadGuards guards(getRccp()->getVerUpd());
    answerResourceRowRead(
        rsp, static_cast<CommunicationGroupRccp*>(getRccp())->getTable(), getResourceHandle(), cgPersResAttrs, ids, count,
        [this](int id) { return checkAttr(id, false); }, kCgResourceHandle, {},
        "CommunicationGroupRcp::getAttributeValues");
  }
  std::uint64_t getTargetNodeId(RMResourceOps op) override {
    if (!leader_routed(op, {RM_RSRC_OP_SET_ATTRS, RM_RSRC_OP_INVOKE_ACTION, RM_RSRC_OP_SET_ACL})) return 0;
    return groupLeaderTarget(getRmcp());
  }
  // ConfigChanged is a state: its value, not the framework's refusal of
  // a state it does not keep. Nothing here changes it.
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override {
    rm_attribute_value v{};
    bool asked = false;
    for (unsigned i = 0; i < count && !asked; ++i)
      asked = ids[i] == kCgrConfigChanged && !checkAttr(ids[i], true) && testMonitoringFlag(ids[i]);
    if (!asked) return;
    v.rm_attribute_id = kCgrConfigChanged;
    v.rm_data_type = KZ_UINT32;
    v.rm_value.val_uint32 = config_changed_;
    if (rsp) rsp->AttributeValueResponse(&v, 1);
    else notifyDynamicResourceAttrsModified(&v, 1);
  }
  void chgResourceCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t*) override {
    for (unsigned i = 0; i < count; ++i) {
      if (values[i].rm_data_type != KZ_UINT32) continue;
      if (values[i].rm_attribute_id == kCgSensitivity) sens_ = values[i].rm_value.val_uint32;
      else if (values[i].rm_attribute_id == kCgPeriod) period_ = values[i].rm_value.val_uint32;
    }
    if (chkdbglevel(8))
      debugf(8, "CommunicationGroupRcp::chgResourceCommitted(%s) Sens=%u Period=%u", name_.c_str(), sens_.load(),
             period_.load());
  }

 private:
  std::string name_;
  std::atomic<unsigned> sens_, period_;
  std::uint32_t config_changed_ = 0;
};

void answer_first(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count, cu_error_t* e) {
  HeldError r{e};
  rsp->AttributeIdResponse(count ? values[0].rm_attribute_id : 0, e);
}

void CommunicationGroupRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                               unsigned count) {
  DomainChangeLocks locks;
  Domain* d = pCurrentDomain.load();
  if (cu_error_t* e = domainChangeChecks(kSetFn)) {
    answer_first(rsp, values, count, e);
    return rsp->ResponseComplete();
  }
  auto* c = static_cast<CommunicationGroupRccp*>(getRccp());
  try {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    std::string select = "Name == \"" + name_ + "\"";
    std::vector<CGInfo> stored = readCGInfo(vu->getTree(), select.c_str());
    if (stored.empty()) {
      // Not an inconsistency to end the daemon for: the framework found this
      // resource before the request waited here for the change's locks, and
      // a removal of the group committed meanwhile deleted its row while the
      // request still holds the resource. The group is gone, and answered so.
      answer_first(rsp, values, count, norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, kSetFn));
      return rsp->ResponseComplete();
    }
    CGInfo working = stored[0];
    auto refused = checkCGChange(values, count, getResourceVariety(), topologyAcceptsValue, &working);
    for (auto& [id, err] : refused) {
      HeldError r{err};
      rsp->AttributeIdResponse(id, err);
    }
    if (!refused.empty()) return rsp->ResponseComplete();
    working.flags = kMarkChange;
    working.rh = *getResourceHandle();
    regenerateDomainTopology(vu, d, c->getRmcp(), {}, {working}, false, false);
    proposeDomainChange(kSetFn, true);
  } catch (const std::exception& e) {
    answer_first(rsp, values, count, mappedError(e));
  }
  rsp->ResponseComplete();
}

}  // namespace

int tryCombineCommGroups() {
  struct Held {
    DomainChangeLocks locks;
    norq_rmf2v::RMVerUpd* vu = nullptr;
  };
  Domain* d = pCurrentDomain.load();
  CommunicationGroupRccp* c = pCommunicationGroupRccp.load();
  std::shared_ptr<Held> held;
  CombineSeams s;
  s.isCurrentDomain = [&] { return d != nullptr && c != nullptr; };
  s.lockPair = [&] {
    held = std::make_shared<Held>();
    held->vu = held->locks.lockUpdate(d);
    return std::static_pointer_cast<void>(held);
  };
  s.isGroupLeader = [&] { return d->getGroupLeader() == c->getRmcp()->getNodeId(); };
  s.haveQuorum = domainHasConfigQuorum;
  s.regenerate = [&] { return regenerateDomainTopology(held->vu, d, c->getRmcp(), {}, {}, true, true); };
  s.propose = [&] {
    DomainMgrProvider* p = group_services().provider.load();
    return p ? p->send_message_proposal(UpdateConfigRequest_WithTopology, 0, nullptr, 0) : -1;
  };
  s.clearUpdates = [&] {
    if (held && held->vu) held->vu->clearUpdates();
  };
  return combineCommGroupsIfRequested(s);
}

// ---------------------------------------------------------------- checks

bool isReservedCGName(const std::string& name) {
  return name.rfind("CG", 0) == 0 && name.find_first_not_of("0123456789", 2) == std::string::npos;
}

bool topologyAcceptsValue(const char* keyword, std::uint32_t value) {
  char arg[64];
  std::snprintf(arg, sizeof arg, "%s:%d", keyword, static_cast<int>(value));
  // The check runs under the control lock, which every change of the domain
  // waits for: a topology command that hangs would stop them all, so after
  // 30 s the value counts as not accepted.
  return exec_command({command_path("kzpulsar"), "-V", arg}, 30) == 0;
}

cu_error_t* checkNIMPath(const std::string& path, const char* fn) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return pkg_error(0x1000f, 37, fn, path.c_str());
  if (path[0] != '/' || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
      !(st.st_mode & S_IXUSR)) {
    trace_error("%s: the interface module %s is no program root alone may change (mode %o, owner %u)", fn,
                path.c_str(), static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid));
    return pkg_error(0x1000f, 38, fn, path.c_str());
  }
  // Nor may any directory above it let another user put another file in its
  // place after this check (a sticky directory lets no one replace root's).
  for (std::size_t slash = 0; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != 0 ||
        ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))) {
      trace_error("%s: the interface module %s lies in %s, which a user other than root may change", fn, path.c_str(),
                  dir.c_str());
      return pkg_error(0x1000f, 38, fn, path.c_str());
    }
  }
  return nullptr;
}

namespace {

// The value checks define and change share: none, or the error.
cu_error_t* check_value(const rm_attribute_value& v, const CGValueCheck& valueOk, bool change, const char* fn,
                        CGInfo* g) {
  std::uint32_t u = v.rm_value.val_uint32;
  switch (v.rm_attribute_id) {
    case kCgSensitivity:
      if (!valueOk("NETWORK_SENS", u)) return pkg_error(0x1000f, 30, fn, "Sensitivity");
      g->sensitivity = u;
      break;
    case kCgPeriod:
      if (!valueOk("NETWORK_FREQ", u)) return pkg_error(0x1000f, 30, fn, "Period");
      g->period = u;
      break;
    case kCgUseBroadcast:
      if (u > 1) return pkg_error(0x1000f, 30, fn, "UseBroadcast");
      g->useBroadcast = u;
      break;
    case kCgUseSourceRouting:
      if (u > 1) return pkg_error(0x1000f, 30, fn, "UseSourceRouting");
      g->useSourceRouting = u;
      break;
    case kCgNIMPathName: {
      std::string path = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
      if (change && path.find_first_not_of(' ') == std::string::npos) {
        g->nimPath.clear();
        break;
      }
      if (cu_error_t* e = checkNIMPath(path, fn)) return e;
      g->nimPath = path;
      break;
    }
    case kCgNIMParameters: g->nimParameters = v.rm_value.ptr_char ? v.rm_value.ptr_char : ""; break;
    case kCgPriority: g->priority = u; break;
    default: break;
  }
  return nullptr;
}

}  // namespace

cu_error_t* checkCGDefine(const rm_attribute_value* values, unsigned count,
                          const std::function<bool(const std::string&)>& nameExists, const CGValueCheck& valueOk,
                          CGInfo* out) {
  const char* fn = kDefineFn;
  *out = CGInfo{};
  bool seen[kCgCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    int id = v.rm_attribute_id;
    if (id < 0 || id >= kCgCount) return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    if (seen[id]) return pkg_error(0x18004, 2, fn, cgPersResAttrs[id].pName);
    if (v.rm_data_type != cgPersResAttrs[id].dataType) return norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, fn);
    if (id == kCgResourceHandle || id == kCgVariety) return pkg_error(0x10006, 1, fn, cgPersResAttrs[id].pName);
    if (id == kCgName) {
      std::string name = v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
      if (nameExists && nameExists(name)) return pkg_error(0x18024, 28, fn, name.c_str());
      if (isReservedCGName(name)) return pkg_error(2, 101, fn);
      // The name becomes a word of the topology daemon's input.
      if (name.empty() || name.size() > 255 || name.find_first_of(" \t\n\r\"'") != std::string::npos)
        return pkg_error(0x1000f, 30, fn, "Name");
      out->name = name;
    } else if (cu_error_t* e = check_value(v, valueOk, false, fn, out)) {
      return e;
    }
    seen[id] = true;
  }
  if (!seen[kCgName]) return pkg_error(0x18006, 5, fn, cgPersResAttrs[kCgName].pName);
  out->flags = kMarkAdd;
  return nullptr;
}

std::vector<std::pair<rm_attribute_id_t, cu_error_t*>> checkCGChange(const rm_attribute_value* values, unsigned count,
                                                                     unsigned variety, const CGValueCheck& valueOk,
                                                                     CGInfo* working) {
  const char* fn = kSetFn;
  std::vector<std::pair<rm_attribute_id_t, cu_error_t*>> refused;
  bool seen[kCgCount] = {};
  CGInfo w = *working;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    int id = v.rm_attribute_id;
    cu_error_t* err = nullptr;
    if (id < 0 || id >= kCgCount) err = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    else if (seen[id]) err = pkg_error(0x18004, 2, fn, cgPersResAttrs[id].pName);
    else if (variety >= 64 || !(cgPersResAttrs[id].varieties[variety / 8] & (1u << (variety % 8))))
      err = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_VARIETY, fn);
    else if (cgPersResAttrs[id].properties & 0x20) err = norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, fn);
    else if (v.rm_data_type != cgPersResAttrs[id].dataType) err = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, fn);
    else err = check_value(v, valueOk, true, fn, &w);
    if (err) refused.emplace_back(v.rm_attribute_id, err);
    else seen[id] = true;
  }
  if (refused.empty()) *working = w;
  return refused;
}

CommunicationGroupRccp::CommunicationGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                               norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(cgPersClassAttrs, kCgcCount, cgPersResAttrs, kCgCount, cgDynClassAttrs, kCgdCount, cgDynResAttrs,
                   kCgrCount);
  if (vu && pCurrentDomain.load()) {
    tree_ = vu->getTree();
    try {
      rmcommon::TreeMount m(tree_);
      class_table_ = norq_rmf::RMCreateClassTable(tree_, kCGClassTable, cgPersClassAttrs, kCgcCount, "Variety");
      table_ = norq_rmf::RMCreateResourceTable(tree_, kCGTable, cgPersResAttrs, kCgCount, "ResourceHandle", nullptr, 0);
      setResourceTable(table_);
      for (const CGInfo& g : readCGInfo(tree_))
        new CommunicationGroupRcp(&g.rh, this, 1, g.name, g.sensitivity, g.period);
    } catch (...) {
      // No destructor runs for a class that was not made: nothing of it
      // stays open (the groups made so far go with the framework's part).
      setResourceTable(nullptr);
      tree_->closeTable(table_);
      tree_->closeTable(class_table_);
      table_ = class_table_ = nullptr;
      tree_ = nullptr;
      throw;
    }
  }
  setVerUpd(vu);
  pCommunicationGroupRccp = this;
}

CommunicationGroupRccp::~CommunicationGroupRccp() {
  CommunicationGroupRccp* me = this;
  pCommunicationGroupRccp.compare_exchange_strong(me, nullptr);
  setVerUpd(nullptr);
  if (tree_) {
    tree_->closeTable(class_table_);
    tree_->closeTable(table_);
  }
}

norq_rmf2v::RMRcp* CommunicationGroupRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                                     unsigned count) {
  unsigned variety = 1, sensitivity = 4, period = 1;
  std::string name;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    if (v.rm_attribute_id == kCgName && v.rm_data_type == KZ_CHAR_PTR) name = value_text(v.rm_value);
    if (v.rm_data_type != KZ_UINT32) continue;
    if (v.rm_attribute_id == kCgVariety) variety = v.rm_value.val_uint32;
    else if (v.rm_attribute_id == kCgSensitivity) sensitivity = v.rm_value.val_uint32;
    else if (v.rm_attribute_id == kCgPeriod) period = v.rm_value.val_uint32;
  }
  return new CommunicationGroupRcp(handle, this, variety, name, sensitivity, period);
}

norq_rmf2v::RMRcp* CommunicationGroupRccp::findRcpByName(const char* name) {
  struct P {
    const char* name;
    norq_rmf2v::RMRcp* found = nullptr;
  } p{name};
  if (!name) return nullptr;
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* p = static_cast<P*>(t);
        if (static_cast<CommunicationGroupRcp*>(r)->getName() != p->name) return 1;
        p->found = r;
        return 0;
      },
      &p);
  return p.found;
}

std::uint64_t CommunicationGroupRccp::getTargetNodeId(RMClassOps op) {
  if (!leader_routed(op, {RM_CLASS_OP_DEFINE, RM_CLASS_OP_UNDEFINE, RM_CLASS_OP_SET_ATTRS, RM_CLASS_OP_INVOKE_ACTION,
                          RM_CLASS_OP_SET_ACL, RM_CLASS_OP_SET_NEW_RSRC_ACL}))
    return 0;
  return groupLeaderTarget(getRmcp());
}

void CommunicationGroupRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                            rm_attribute_value* values, unsigned count) {
  DomainChangeLocks locks;
  auto fail = [&](cu_error_t* e) {
    HeldError r{e};
    rsp->DefineResourceResponse(nullptr, e);
  };
  if (cu_error_t* e = domainChangeChecks(kDefineFn)) return fail(e);
  Domain* d = pCurrentDomain.load();
  try {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    CGInfo g;
    cu_error_t* err = checkCGDefine(
        values, count,
        [&](const std::string& n) { return findRcpByName(n.c_str()) != nullptr; },
        topologyAcceptsValue, &g);
    if (err) return fail(err);
    std::uint16_t classId = 0;
    getRmcp()->getResourceClassId(kCommunicationGroupClass, &classId);
    std::vector<CGInfo> one{g};
    updateCGInfo(one, vu, classId, getRmcp());
    proposeDomainChange(kDefineFn, false);
    rsp->DefineResourceResponse(&one[0].rh, nullptr);
    trace_info(1, "Communication Group name %s is added.", g.name.c_str());
  } catch (const std::exception& e) {
    fail(mappedError(e));
  }
}

void CommunicationGroupRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                               kz_resource_handle_t* handles, unsigned count) {
  DomainChangeLocks locks;
  std::vector<bool> answered(count, false);
  Domain* d = pCurrentDomain.load();
  norq_rmf2v::RMVerUpd* vu = nullptr;
  unsigned entered = 0;
  for (unsigned i = 0; i < count; ++i) {
    cu_error_t* err = domainChangeChecks(kUndefineFn);
    try {
      auto* g = err ? nullptr : static_cast<CommunicationGroupRcp*>(findRcpByHandle(&handles[i]));
      if (!err && !g) err = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, kUndefineFn);
      if (!err) {
        if (!vu) vu = locks.lockUpdate(d);
        // A group that interfaces still name stays.
        std::vector<CGInfo> one(1);
        one[0].name = g->getName();
        std::vector<NetIfInfo> members;
        setNetIfListToCGInfo(one, vu->getTree(), &members);
        if (!one[0].members.empty()) err = pkg_error(17, 29, kUndefineFn, g->getName().c_str());
      }
      if (!err) {
        vu->delResource(kObjCommunicationGroup, &handles[i], nullptr);
        ++entered;
        continue;
      }
    } catch (const std::exception& e) {
      cu_rel_error_1(err);
      err = mappedError(e);
    }
    HeldError r{err};
    rsp->UndefineResourcesResponse(&handles[i], err);
    answered[i] = true;
  }
  cu_error_t* proposal = nullptr;
  if (entered) try {
      proposeDomainChange(kUndefineFn, false);
    } catch (const std::exception& e) {
      proposal = mappedError(e);
    }
  HeldError r{proposal};
  for (unsigned i = 0; i < count; ++i)
    if (!answered[i]) rsp->UndefineResourcesResponse(&handles[i], proposal);
  rsp->ResponseComplete();
}

void CommunicationGroupRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void CommunicationGroupRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                                     kz_resource_handle_t* handles, unsigned count) {
  const char* fn = "CommunicationGroupRccp::validateResourceHandles";
  VuReadGuards guards(getVerUpd());
  bool online = pCurrentDomain.load() && table_;
  for (unsigned i = 0; i < count; ++i) {
    cu_error_t* e = !online                        ? pkg_error(6, kMsgNotOnline, fn)
                    : findRcpByHandle(&handles[i]) ? nullptr
                                                   : norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, fn);
    rsp->ValidateResourceHandlesResponse(&handles[i], e);
    cu_rel_error_1(e);
  }
  rsp->ResponseComplete();
}

void CommunicationGroupRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                     unsigned count) {
  const char* fn = "CommunicationGroupRccp::getClassAttributeValues";
  if (!pCurrentDomain.load() || !class_table_)
    return answerClassReadWithoutDomain(rsp, cgPersClassAttrs, kCgcCount, ids, count, fn);
  VuReadGuards guards(getVerUpd());
  answerClassRowRead(rsp, class_table_, cgPersClassAttrs, kCgcCount, ids, count, {}, fn);
}

void CommunicationGroupRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  if (!pCurrentDomain.load() || !table_) return rsp->ResponseComplete();
  VuReadGuards guards(getVerUpd());
  norq_rmf2v::RMRccp::enumerateResources(rsp);
}

void CommunicationGroupRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  if (!pCurrentDomain.load() || !table_) return rsp->ResponseComplete();
  VuReadGuards guards(getVerUpd());
  norq_rmf2v::RMRccp::enumerateSelectResources(rsp, select);
}

void CommunicationGroupRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                       norq_rmf2v::RMAttributeValueResponse* rsp) {
  if (pCurrentDomain.load() && class_table_) return norq_rmf2v::RMRccp::reportPersAttributeValues(ids, count, rsp);
  reportEmptyClassValues(this, cgPersClassAttrs, kCgcCount, ids, count,
                         [this](rm_attribute_id_t id) { return testNotificationFlag(id); }, rsp);
}

std::vector<std::pair<rm_attribute_id_t, cu_error_t*>> checkCGClassSet(const rm_attribute_value* values, unsigned count) {
  const char* fn = "CommunicationGroupRccp::setClassAttributeValues";
  std::vector<std::pair<rm_attribute_id_t, cu_error_t*>> out;
  bool seen[kCgcCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    cu_error_t* e = nullptr;
    if (id < 0 || id >= kCgcCount) e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    else if (seen[id]) e = pkg_error(0x18004, 2, fn, cgPersClassAttrs[id].pName);
    else if (cgPersClassAttrs[id].properties & 0x20) e = norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, fn);
    if (id >= 0 && id < kCgcCount) seen[id] = true;
    out.emplace_back(id, e);
  }
  return out;
}

void CommunicationGroupRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                                     unsigned count) {
  // The class's one attribute is read-only: every value is refused and the
  // class table never written, under the lock of the class's changes.
  ControlWrLock lock;
  for (auto& [id, err] : checkCGClassSet(values, count)) {
    HeldError r{err};
    rsp->AttributeIdResponse(id, err);
  }
  rsp->ResponseComplete();
}

void CommunicationGroupRccp::GetMaxSensitivityAndPeriod(unsigned* sensitivity, unsigned* period) {
  // The committed values of the groups' resources, the pair of one group.
  std::vector<CGInfo> groups;
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* g = static_cast<CommunicationGroupRcp*>(r);
        CGInfo i;
        i.sensitivity = g->sensitivity();
        i.period = g->period();
        static_cast<std::vector<CGInfo>*>(t)->push_back(i);
        return 1;
      },
      &groups);
  std::pair<std::uint32_t, std::uint32_t> p = dmg::GetMaxSensitivityAndPeriod(groups);
  *sensitivity = p.first;
  *period = p.second;
}

}  // namespace dmg
