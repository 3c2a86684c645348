#include "domainmgrd/commgroup/comm_group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "domainmgrd/base/command_runner.h"
#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/commgroup/cg_combine.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/remote/connectivity.h"
#include "domainmgrd/records/class_defs.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/table_rows.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "domainmgrd/topology/topology_update.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<CommunicationGroupRccp*> pCommunicationGroupRccp{nullptr};
std::atomic<NORQParametersRccp*> pNORQParametersRccp{nullptr};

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
  std::uint64_t getTargetNodeId(RMResourceOps op) override {
    if (!leader_routed(op, {RM_RSRC_OP_SET_ATTRS, RM_RSRC_OP_INVOKE_ACTION, RM_RSRC_OP_SET_ACL})) return 0;
    return groupLeaderTarget(getRmcp());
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
};

void answer_first(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count, cu_error_t* e) {
  HeldError r{e};
  rsp->AttributeIdResponse(count ? values[0].rm_attribute_id : 0, e);
}

void CommunicationGroupRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                               unsigned count) {
  DomainChangeLocks locks;
  PeerDomainRcp* d = pCurrentDomain.load();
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
      // The resources mirror the table; a group without its row is no group.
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
    trace_info(1, "Communication Group name %s is changed.", name_.c_str());
  } catch (const std::exception& e) {
    answer_first(rsp, values, count, mappedError(e));
  }
  rsp->ResponseComplete();
}

}  // namespace

// ---------------------------------------------------------------- change locks

DomainChangeLocks::~DomainChangeLocks() {
  if (!vu_) return;
  try {
    vu_->clearUpdates();
  } catch (...) {
    trace_error("the pending updates of a change could not be cleared");
  }
  wr_.reset();
  d_->releaseVerUpd();
}

norq_rmf2v::RMVerUpd* DomainChangeLocks::lockUpdate(PeerDomainRcp* d) {
  if (vu_) return vu_;
  norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
  try {
    wr_ = std::make_unique<norq_rmf2v::RMVerUpdWrLock>(vu);
  } catch (...) {
    d->releaseVerUpd();
    throw;
  }
  d_ = d;
  vu_ = vu;
  return vu_;
}

bool regenerateDomainTopology(norq_rmf2v::RMVerUpd* vu, PeerDomainRcp* d, norq_rmf2v::RMRmcp* rmcp,
                              std::vector<NetIfInfo> changedIfs, std::vector<CGInfo> changedGroups, bool combine,
                              bool stopIfNotChanged, const NodeIdMap* nodes) {
  TopologyInput in;
  in.domainName = d->getName();
  in.domainId = d->getDomainId();
  in.nodeNumber = rmcp->getNodeNumber();
  in.pulsarPort = d->getTSPort();
  in.activeVersion = d->getNORQActiveVersion();
  NodeIdMap stored;
  if (!nodes) stored = getNodeIdMap(vu->getTree(), 0, false);
  for (const NodeIdMap::Entry& e : (nodes ? *nodes : stored).entries())
    in.nodeNumbers[e.nodeId] = static_cast<int>(e.nodeNumber);
  in.interfaces = readNetIfInfo(vu->getTree());
  in.groups = readCGInfo(vu->getTree());
  in.changedInterfaces = std::move(changedIfs);
  in.changedGroups = std::move(changedGroups);
  in.tuning = getNORQParamsInfo(vu->getTree());
  in.tryCombineAllCGs = combine;
  in.stopIfNotChanged = stopIfNotChanged;
  std::uint64_t local = rmcp->getNodeId();
  in.connected = [local](const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& w) {
    return doCGConnectivityTest(a, b, w, local) == 1;
  };
  std::uint16_t netIfClass = 0, cgClass = 0;
  rmcp->getResourceClassId(kNetworkInterfaceClass, &netIfClass);
  rmcp->getResourceClassId(kCommunicationGroupClass, &cgClass);
  return updateTopologyConfig(vu, std::move(in), [&](const TopologyResult& res) {
    std::vector<NetIfInfo> ifs = res.interfaces;
    std::vector<CGInfo> groups = res.groups;
    updateNetIfInfo(ifs, vu, netIfClass, rmcp);
    updateCGInfo(groups, vu, cgClass, rmcp);
  });
}

void proposeDomainChange(const char* fn, bool withTopology) {
  DomainMgrProvider* p = group_services().provider.load();
  int rc = p ? p->send_message_proposal(withTopology ? UpdateConfigRequest_WithTopology : UpdateConfigRequest_NoTopology,
                                        0, nullptr, 0)
             : -1;
  if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "send_message", rc);
}

int tryCombineCommGroups() {
  struct Held {
    DomainChangeLocks locks;
    norq_rmf2v::RMVerUpd* vu = nullptr;
  };
  PeerDomainRcp* d = pCurrentDomain.load();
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

cu_error_t* mappedError(const std::exception& e) {
  cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
  DMGMapError(-1, &err);
  return err;
}

cu_error_t* domainChangeChecks(const char* fn) {
  if (!pCurrentDomain.load()) return pkg_error(6, kMsgNotOnline, fn);
  if (!domainHasConfigQuorum()) return pkg_error(33, kMsgNoQuorum, fn);
  return nullptr;
}

bool domainHasConfigQuorum() {
  DomainMgrController* c = group_services().controller.load();
  DomainMgrProvider* p = group_services().provider.load();
  return c && p && c->host() && c->host()->haveQuorum(p, 0);
}

std::uint64_t groupLeaderTarget(norq_rmf2v::RMRmcp* rmcp) {
  PeerDomainRcp* d = pCurrentDomain.load();
  if (!d || !rmcp) return 0;
  // The daemon group's first member as the group has it now; the recorded
  // leader only while the membership cannot be read.
  std::uint64_t gl = d->getGroupLeader();
  peer_grp_provider_t first{};
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (DomainMgrProvider* p = group_services().provider.load(); c && p && p->getMemberAt(0, &first) == 0)
    if (PeerNodeRcp* n = c->findRcpByNodeNumber(first._gs_node_number)) gl = n->getNodeId();
  return gl && gl != rmcp->getNodeId() ? gl : 0;
}

// ---------------------------------------------------------------- checks

bool isReservedCGName(const std::string& name) {
  return name.rfind("CG", 0) == 0 && name.find_first_not_of("0123456789", 2) == std::string::npos;
}

bool topologyAcceptsValue(const char* keyword, std::uint32_t value) {
  char arg[64];
  std::snprintf(arg, sizeof arg, "%s:%d", keyword, static_cast<int>(value));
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

std::vector<CGInfo> readCGInfo(norq_rmf::RMTree* tree, const char* select) {
  std::vector<CGInfo> out;
  walk_table_rows(tree, kCGTable, cgPersResAttrs,
                  {kCgName, kCgResourceHandle, kCgSensitivity, kCgPeriod, kCgUseBroadcast, kCgUseSourceRouting,
                   kCgNIMPathName, kCgNIMParameters, kCgPriority},
                  select, [&](rmcommon::RowValues& row) {
                    CGInfo g;
                    g.name = row.text(0);
                    if (row.at(1).ptr_rsrc_handle) g.rh = *row.at(1).ptr_rsrc_handle;
                    g.sensitivity = row.at(2).val_uint32;
                    g.period = row.at(3).val_uint32;
                    g.useBroadcast = row.at(4).val_uint32;
                    g.useSourceRouting = row.at(5).val_uint32;
                    g.nimPath = row.text(6);
                    g.nimParameters = row.text(7);
                    g.priority = row.at(8).val_uint32;
                    out.push_back(std::move(g));
                  });
  return out;
}

unsigned updateCGInfo(std::vector<CGInfo>& groups, norq_rmf2v::RMVerUpd* vu, std::uint16_t classId,
                      norq_rmf2v::RMRmcp* rmcp) {
  unsigned written = 0;
  for (CGInfo& g : groups) {
    unsigned code = g.flags & 7u;
    if (code == kMarkDelete) {
      if (g.rh.header != 0) {
        vu->delResource(kObjCommunicationGroup, &g.rh, nullptr);
        ++written;
      }
      continue;
    }
    if (code != kMarkAdd && code != kMarkChange && code != 5) continue;
    ValueBlock b;
    AttrList a(&b);
    a.text(kCgName, g.name)
        .u32(kCgSensitivity, g.sensitivity)
        .u32(kCgPeriod, g.period)
        .u32(kCgUseBroadcast, g.useBroadcast)
        .u32(kCgUseSourceRouting, g.useSourceRouting)
        .text(kCgNIMPathName, g.nimPath)
        .text(kCgNIMParameters, g.nimParameters)
        .u32(kCgPriority, g.priority);
    if (code & 1) {
      if (g.rh.header == 0) {
        int rc = rmcp->makeResourceHandles(classId, 0, 1, 1, &g.rh);
        if (rc != 0)
          throw norq_rmf::RMOperError("CommunicationGroupRccp::updateCGInfo", __LINE__, __FILE__, "makeResourceHandles", rc);
      }
      a.handle(kCgResourceHandle, g.rh).u32(kCgVariety, 1);
      vu->addResource(kObjCommunicationGroup, &g.rh, a.data(), a.size(), nullptr);
    } else {
      vu->chgResource(kObjCommunicationGroup, &g.rh, a.data(), a.size(), nullptr);
    }
    ++written;
  }
  return written;
}

CommunicationGroupRccp::CommunicationGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                               norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(cgPersClassAttrs, kCgcCount, cgPersResAttrs, kCgCount, cgDynClassAttrs, kCgdCount, cgDynResAttrs,
                   kCgrCount);
  if (vu && pCurrentDomain.load()) {
    tree_ = vu->getTree();
    rmcommon::TreeMount m(tree_);
    class_table_ = norq_rmf::RMCreateClassTable(tree_, kCGClassTable, cgPersClassAttrs, kCgcCount, "Variety");
    table_ = norq_rmf::RMCreateResourceTable(tree_, kCGTable, cgPersResAttrs, kCgCount, "ResourceHandle", nullptr, 0);
    setResourceTable(table_);
    for (const CGInfo& g : readCGInfo(tree_)) new CommunicationGroupRcp(&g.rh, this, 1, g.name, g.sensitivity, g.period);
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
  PeerDomainRcp* d = pCurrentDomain.load();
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
  PeerDomainRcp* d = pCurrentDomain.load();
  norq_rmf2v::RMVerUpd* vu = nullptr;
  unsigned entered = 0;
  for (unsigned i = 0; i < count; ++i) {
    cu_error_t* err = domainChangeChecks(kUndefineFn);
    try {
      auto* g = err ? nullptr : static_cast<CommunicationGroupRcp*>(findRcpByHandle(&handles[i]));
      if (!err && !g) err = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, kUndefineFn);
      if (!err) {
        if (!vu) vu = locks.lockUpdate(d);
        std::string select = "CommGroup == \"" + g->getName() + "\"";
        if (!readNetIfInfo(vu->getTree(), select.c_str()).empty())
          err = pkg_error(17, 29, kUndefineFn, g->getName().c_str());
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

// ---------------------------------------------------------------- ZEQ.NORQParameters

NORQParametersRccp::NORQParametersRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                       norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(norqParamsPersClassAttrs, kNpCount, nullptr, 0, norqParamsDynClassAttrs, kNpdCount, nullptr, 0);
  if (vu && pCurrentDomain.load()) {
    tree_ = vu->getTree();
    rmcommon::TreeMount m(tree_);
    class_table_ =
        norq_rmf::RMCreateClassTable(tree_, kNORQParamsClassTable, norqParamsPersClassAttrs, kNpCount, "Variety");
  }
  setVerUpd(vu);
  pNORQParametersRccp = this;
}

NORQParametersRccp::~NORQParametersRccp() {
  NORQParametersRccp* me = this;
  pNORQParametersRccp.compare_exchange_strong(me, nullptr);
  setVerUpd(nullptr);
  if (tree_) tree_->closeTable(class_table_);
}

void NORQParametersRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void NORQParametersRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                 unsigned count) {
  if (class_table_) return answerClassRowRead(rsp, class_table_, norqParamsPersClassAttrs, kNpCount, ids, count);
  bool seen[kNpCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    if (int e = checkClassAttr(ids[i], false)) {
      cu_error_t* err = norq_rmf::RMPkgCommonError(e, "NORQParametersRccp::getClassAttributeValues");
      rsp->AttributeValueErrorResponse(ids[i], err);
      cu_rel_error_1(err);
      continue;
    }
    if (ids[i] < 0 || ids[i] >= kNpCount || seen[ids[i]]) continue;
    seen[ids[i]] = true;
    const RMPersAttrDefs& d = norqParamsPersClassAttrs[ids[i]];
    rm_attribute_value v{};
    v.rm_attribute_id = ids[i];
    v.rm_data_type = d.dataType;
    if (d.pDefaultValue) v.rm_value = *d.pDefaultValue;
    rsp->AttributeValueResponse(&v, 1);
  }
  rsp->ResponseComplete();
}

NORQParametersHooks& norq_parameters_hooks() {
  static NORQParametersHooks h;
  return h;
}

void NORQParametersRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                                 unsigned count) {
  if (norq_parameters_hooks().set) return norq_parameters_hooks().set(this, rsp, values, count);
  cu_error_t* e = pkg_error(6, kMsgNotOnline, "NORQParametersRccp::setClassAttributeValues");
  if (count > 0) rsp->AttributeIdResponse(values[0].rm_attribute_id, e);
  cu_rel_error_1(e);
  rsp->ResponseComplete();
}


NORQParamsInfo getNORQParamsInfo(norq_rmf::RMTree* tree) {
  NORQParamsInfo info;
  if (!tree || !tree->tableExists(kNORQParamsClassTable)) return info;
  norq_rmf::RMTable* t = tree->openServerTable(kNORQParamsClassTable, 1);
  try {
    t->refresh();
    if (t->getRowCount() > 0) {
      std::vector<int> ids = {kNpVariety, kNpTSLogSize, kNpTSFixedPriority, kNpTSPinnedRegions, kNpGSLogSize,
                              kNpGSMaxDirSize};
      auto f = rmcommon::RowValues::fields(norqParamsPersClassAttrs, ids);
      rmcommon::RowValues row;
      row.readRow(t, 0, f);
      std::vector<rm_attribute_value> v = row.attributeValues(ids);
      fillClassRowDefaults(norqParamsPersClassAttrs, kNpCount, v[0].rm_value.val_uint32, v.data(),
                           static_cast<unsigned>(v.size()), false);
      info.tsLogSize = v[1].rm_value.val_int32;
      info.tsFixedPriority = v[2].rm_value.val_int32;
      info.tsPinnedRegions = v[3].rm_value.val_uint32;
      info.gsLogSize = v[4].rm_value.val_int32;
      info.gsMaxDirSize = v[5].rm_value.val_int32;
    }
  } catch (...) {
    tree->closeTable(t);
    throw;
  }
  tree->closeTable(t);
  return info;
}

std::string norqParamsText(const NORQParamsInfo& i) {
  char b[256];
  std::snprintf(b, sizeof b,
                "TSLogSize  = %d\nTSFixedPriority   = %d\nTSPinnedRegions   = %u\nGSLogSize = %d\nGSMaxDirSize  = %d\n",
                i.tsLogSize, i.tsFixedPriority, i.tsPinnedRegions, i.gsLogSize, i.gsMaxDirSize);
  return b;
}

void updateNORQParamsFile(const NORQParamsInfo& info, norq_rmf2v::RMVerUpd* vu, const std::string& domainId) {
  std::string path = var_path(domainId) + "/cfg/norqparams.new";
  write_file_replace(path, norqParamsText(info), 0644);
  try {
    vu->replaceFile(kObjNORQParams, path.c_str(), nullptr);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  ::unlink(path.c_str());
}

}  // namespace dmg
