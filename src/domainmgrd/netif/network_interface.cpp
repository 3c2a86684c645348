#include "domainmgrd/netif/network_interface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/change/caller_identity.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/harvest_reconcile.h"
#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/netif/netif_opstate.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/trust/thl_update.h"
#include "platform/kz_tavac/tavac.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<NetworkInterfaceRccp*> pNetworkInterfaceRccp{nullptr};

namespace {

// A handle made for a node's own resource (header bit 14) carries the
// node's id in its first two id words, low half first.
std::uint64_t handle_node(const kz_resource_handle_t& h) {
  return (h.header & 0x4000) ? (static_cast<std::uint64_t>(h.id2) << 32 | h.id1) : 0;
}

// The public key of a node of the tree (empty when it has none or is not there).
std::vector<unsigned char> node_key(norq_rmf::RMTree* tree, std::uint64_t nodeId) {
  for (const NodeInfo& n : getNodeList(tree))
    if (n.nodeId == nodeId) return {n.publicKey.begin(), n.publicKey.end()};
  return {};
}

// Held by a timed harvest for its whole run and by the class's deletion, so
// that a run never works on a deleted class.
std::recursive_mutex& harvestScheduleLock() {
  static std::recursive_mutex m;
  return m;
}

// The timed "Harvest" (and a refresh): on the class of the moment, whatever
// it was scheduled with; then the combining of groups the administrator may
// have asked for.
void stubDoHarvest(void*) {
  {
    std::lock_guard<std::recursive_mutex> g(harvestScheduleLock());
    NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load();
    if (!c) return;
    c->timedHarvest();
  }
  try {
    tryCombineCommGroups();
  } catch (const std::exception& e) {
    trace_error("combining communication groups: %s", e.what());
  }
}

void store_address(norq_rmf::RMTree* tree, std::uint64_t nodeId, const std::string& ip) {
  if (ip.empty() || nodeId == 0) return;
  std::vector<unsigned char> key = node_key(tree, nodeId);
  if (!key.empty()) updNetIfTHL(ip.c_str(), key);
}

}  // namespace

// ---------------------------------------------------------------- NetworkInterfaceRcp

NetworkInterfaceRcp::NetworkInterfaceRcp(const kz_resource_handle_t* handle, NetworkInterfaceRccp* rccp,
                                         const char* name, const char* ipAddress, unsigned variety)
    : norq_rmf2v::RMRcp(handle, rccp, variety ? variety : 1), name_(name ? name : ""), ip_(ipAddress ? ipAddress : ""),
      op_state_(pCurrentDomain.load() ? kOpOffline : kOpOnline) {}

std::string NetworkInterfaceRcp::getIpAddress() const {
  std::lock_guard<std::mutex> g(mu_);
  return ip_;
}

void NetworkInterfaceRcp::setIpAddress(const char* ip) {
  std::lock_guard<std::mutex> g(mu_);
  ip_ = ip ? ip : "";
}

void NetworkInterfaceRcp::setOpState(int state) {
  if (op_state_.exchange(state) == state) return;
  trace_info(2, "interface %s %s: OpState %d", name_.c_str(), getIpAddress().c_str(), state);
  rm_attribute_id_t id = kNirOpState;
  reportDynAttributeValues(&id, 1, nullptr);
}

void NetworkInterfaceRcp::setConfigChanged(std::uint32_t value) {
  config_changed_ = value;
  if (testMonitoringFlag(kNirConfigChanged)) {
    rm_attribute_id_t id = kNirConfigChanged;
    reportDynAttributeValues(&id, 1, nullptr);
  }
  config_changed_ = 0;
}

void NetworkInterfaceRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                             unsigned count) {
  const char* fn = "NetworkInterfaceRcp::getAttributeValues";
  VuReadGuards guards(getRccp()->getVerUpd());
  answerResourceRowRead(
      rsp, static_cast<NetworkInterfaceRccp*>(getRccp())->getTable(), getResourceHandle(), netIfPersResAttrs, ids,
      count, [this](int id) { return checkAttr(id, false); }, kNiResourceHandle,
      [](rm_attribute_value& a) {
        // The manager's own flags (bits 16 to 31) are not the client's.
        if (a.rm_attribute_id == kNiHeartbeatActive) a.rm_value.val_uint32 &= 0xFFFFu;
      },
      fn);
}

std::uint64_t NetworkInterfaceRcp::getNodeId() const { return handle_node(*getResourceHandle()); }

void NetworkInterfaceRcp::moveMonitoring() {
  std::uint64_t node = getNodeId();
  if (!isBoundTo() || node == 0 || !getRmcp() || node == getRmcp()->getNodeId()) return;
  bool watched = false;
  for (int id = 0; id < kNirCount && !watched; ++id) watched = testMonitoringFlag(id);
  for (int id = 0; id < kNiCount && !watched; ++id) watched = testNotificationFlag(id);
  if (!watched) return;
  trace_info(1, "interface %s %s: monitoring moves to node 0x%016llx", name_.c_str(), getIpAddress().c_str(),
             static_cast<unsigned long long>(node));
  getRccp()->notifyResourceMoved(getResourceHandle(), node);
}

void NetworkInterfaceRcp::chgResourceCommitted(const rm_attribute_value* values, unsigned count,
                                               kz_structured_data_t*) {
  const rm_attribute_value* v = nullptr;
  for (unsigned i = 0; i < count && !v; ++i)
    if (values[i].rm_attribute_id == kNiIPAddress && values[i].rm_data_type == KZ_CHAR_PTR) v = &values[i];
  if (!v) return;
  std::string from = getIpAddress(), to = value_text(v->rm_value);
  trace_info(8, "NetworkInterfaceRcp::chgResourceCommitted From=%s IPAddr=%s", from.c_str(), to.c_str());
  if (!from.empty()) delNetIfTHL(from.c_str());
  setIpAddress(to.c_str());
  store_address(static_cast<NetworkInterfaceRccp*>(getRccp())->getTree(), getNodeId(), to);
}

void NetworkInterfaceRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                   norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> v;
  bool seen[kNirCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || id >= kNirCount || seen[id]) continue;
    if (!rsp && !testMonitoringFlag(id)) continue;
    seen[id] = true;
    rm_attribute_value a{};
    a.rm_attribute_id = id;
    a.rm_data_type = KZ_UINT32;
    a.rm_value.val_uint32 = id == kNirOpState ? static_cast<std::uint32_t>(op_state_.load()) : config_changed_.load();
    v.push_back(a);
  }
  if (v.empty()) return;
  if (rsp) rsp->AttributeValueResponse(v.data(), static_cast<unsigned>(v.size()));
  else notifyDynamicResourceAttrsModified(v.data(), static_cast<unsigned>(v.size()));
}

// ---------------------------------------------------------------- NetworkInterfaceRccp

norq_rmf::RMTable* NetworkInterfaceRccp::makeResourceTable(norq_rmf::RMTree* tree) {
  return norq_rmf::RMCreateResourceTable(tree, kNetIfTable, netIfPersResAttrs, kNiCount, "ResourceHandle", nullptr, 0);
}

NetworkInterfaceRccp::NetworkInterfaceRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                           norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(netIfPersClassAttrs, kNicCount, netIfPersResAttrs, kNiCount, netIfDynClassAttrs, kNidCount,
                   netIfDynResAttrs, kNirCount);
  setActionDefs(netIfClassActions, kNiActionCount, nullptr, 0);
  local_ = pCurrentDomain.load() == nullptr || vu == nullptr;
  tree_ = vu ? vu->getTree() : rmcp->getTree();
  bool subscribed = false;
  try {
    {
      rmcommon::TreeMount m(tree_);
      class_table_ = norq_rmf::RMCreateClassTable(tree_, kNetIfClassTable, netIfPersClassAttrs, kNicCount, "Variety");
      table_ = makeResourceTable(tree_);
      setResourceTable(table_);
    }
    reconstructNetworkInterfaceRcps();
    if (!local_)
      if (DomainMgrSubscriber* a = group_services().adapterMembership.load()) {
        a->enableSubscribe();
        subscribed = true;
      }
    setVerUpd(vu);
    startHarvest();
    pNetworkInterfaceRccp = this;
    // The class's own first pass, then the states, then the timed harvest.
    try {
      harvestNow(false);
    } catch (const std::exception& e) {
      trace_error("the interfaces of this node cannot be harvested: %s", e.what());
    }
    reEvaluateOpStates();
    addHarvestOperation();
  } catch (...) {
    NetworkInterfaceRccp* me = this;
    pNetworkInterfaceRccp.compare_exchange_strong(me, nullptr);
    removeHarvestOperation();
    setVerUpd(nullptr);
    tree_->closeTable(table_);
    tree_->closeTable(class_table_);
    if (subscribed)
      if (DomainMgrSubscriber* a = group_services().adapterMembership.load()) try {
          a->disableSubscribe();
        } catch (...) {
        }
    throw;
  }
}

NetworkInterfaceRccp::~NetworkInterfaceRccp() {
  {
    // A timed harvest running now ends first; one that fires later finds no
    // class (the schedule lock is taken before the global is read).
    std::lock_guard<std::recursive_mutex> g(harvestScheduleLock());
    NetworkInterfaceRccp* me = this;
    pNetworkInterfaceRccp.compare_exchange_strong(me, nullptr);
    removeHarvestOperation();
  }
  setVerUpd(nullptr);
  tree_->closeTable(class_table_);
  tree_->closeTable(table_);
  if (!local_) try {
      if (DomainMgrSubscriber* a = group_services().adapterMembership.load()) a->disableSubscribe();
    } catch (const std::exception& e) {
      trace_error("the interface class's subscription ends: %s", e.what());
    }
}

norq_rmf2v::RMRcp* NetworkInterfaceRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                                   unsigned count) {
  std::string name, ip;
  unsigned variety = 1;
  for (unsigned i = 0; i < count; ++i) {
    if (values[i].rm_attribute_id == kNiName) name = value_text(values[i].rm_value);
    else if (values[i].rm_attribute_id == kNiIPAddress) ip = value_text(values[i].rm_value);
    else if (values[i].rm_attribute_id == kNiVariety) variety = values[i].rm_value.val_uint32;
  }
  auto* r = new NetworkInterfaceRcp(handle, this, name.c_str(), ip.c_str(), variety);
  if (!local_)
    if (DomainMgrSubscriber* a = group_services().adapterMembership.load())
      r->setOpState(a->IsIPAddrInMembership(ip.c_str()) ? kOpOnline : kOpOffline);
  return r;
}

void NetworkInterfaceRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) {
  stubDoHarvest(nullptr);
  rsp->SimpleResponse(nullptr);
}

void NetworkInterfaceRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                   unsigned count) {
  VuReadGuards guards(getVerUpd());
  answerClassRowRead(rsp, class_table_, netIfPersClassAttrs, kNicCount, ids, count, {},
                     "NetworkInterfaceRccp::getClassAttributeValues");
}

std::uint64_t NetworkInterfaceRccp::getTargetNodeId(RMClassOps op) {
  if (op != RM_CLASS_OP_DEFINE && op != RM_CLASS_OP_UNDEFINE && op != RM_CLASS_OP_SET_ATTRS &&
      op != RM_CLASS_OP_INVOKE_ACTION && op != RM_CLASS_OP_SET_ACL && op != RM_CLASS_OP_SET_NEW_RSRC_ACL)
    return 0;
  return groupLeaderTarget(getRmcp());
}

void NetworkInterfaceRccp::moveAllMonitoringForNode(std::uint64_t nodeId) {
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* n = static_cast<NetworkInterfaceRcp*>(r);
        if (n->getNodeId() == *static_cast<std::uint64_t*>(t)) n->moveMonitoring();
        return 1;
      },
      &nodeId);
}

void NetworkInterfaceRccp::newResourceCommitted(const kz_resource_handle_t* handle, const rm_attribute_value* values,
                                                unsigned count, kz_structured_data_t*) {
  // The resource control point of a new interface is made after this call:
  // its address and node come from the committed values.
  std::string ip;
  std::uint64_t node = handle ? handle_node(*handle) : 0;
  if (auto* r = handle ? static_cast<NetworkInterfaceRcp*>(findRcpByHandle(handle)) : nullptr) ip = r->getIpAddress();
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    if (v.rm_attribute_id == kNiIPAddress && v.rm_data_type == KZ_CHAR_PTR && ip.empty()) ip = value_text(v.rm_value);
    if (v.rm_attribute_id == kNiNodeIDs && v.rm_data_type == KZ_UINT64_ARRAY) {
      std::vector<std::uint64_t> ids = value_u64s(v.rm_value);
      if (!ids.empty()) node = ids[0];
    }
  }
  store_address(tree_, node, ip);
}

void NetworkInterfaceRccp::delResourceCommitted(const kz_resource_handle_t* handle, kz_structured_data_t*) {
  auto* r = handle ? static_cast<NetworkInterfaceRcp*>(findRcpByHandle(handle)) : nullptr;
  if (!r) return;
  std::string ip = r->getIpAddress();
  if (ip.empty()) return;
  // An interface that goes with its node (the node removed in the same
  // update) stays trusted: the removal then tells that node, over an
  // authenticated session to these addresses, to drop the domain.
  std::uint64_t node = r->getNodeId();
  bool nodeStays = false;
  for (const NodeInfo& n : getNodeList(tree_)) nodeStays = nodeStays || n.nodeId == node;
  if (!nodeStays) {
    trace_info(1, "interface %s of removed node 0x%016llx stays trusted", ip.c_str(), static_cast<unsigned long long>(node));
    return;
  }
  delNetIfTHL(ip.c_str());
}

NetworkInterfaceRcp* NetworkInterfaceRccp::findRcpByIpAddr(const char* ip) {
  struct P {
    const char* ip;
    NetworkInterfaceRcp* found = nullptr;
  } p{ip};
  if (!ip) return nullptr;
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* p = static_cast<P*>(t);
        auto* n = static_cast<NetworkInterfaceRcp*>(r);
        if (n->getIpAddress() != p->ip) return 1;
        p->found = n;
        return 0;
      },
      &p);
  return p.found;
}

void NetworkInterfaceRccp::reconstructNetworkInterfaceRcps() {
  for (const NetIfInfo& i : readNetIfInfo(tree_)) {
    auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&i.rh));
    if (!r) {
      auto* n = new NetworkInterfaceRcp(&i.rh, this, i.name.c_str(), i.ipAddr.c_str(), i.variety);
      if (!local_)
        if (DomainMgrSubscriber* a = group_services().adapterMembership.load())
          n->setOpState(a->IsIPAddrInMembership(i.ipAddr.c_str()) ? kOpOnline : kOpOffline);
    } else {
      r->setIpAddress(i.ipAddr.c_str());
    }
  }
}

void NetworkInterfaceRccp::reEvaluateOpStates(const std::vector<NetIfInfo>* records) {
  // Without the group daemon's adapter membership (no subscription wanted)
  // there is nothing to decide a heartbeated interface's state from.
  DomainMgrSubscriber* a = group_services().adapterMembership.load();
  if (!a || !a->shouldBeSubscribed()) return;
  std::optional<std::vector<KernelInterface>> kernel = cycle_ ? cycle_->baselineCopy() : std::nullopt;
  if (!kernel) try {
      kernel = listKernelInterfaces();
    } catch (const std::exception& e) {
      trace_error("reEvaluateOpStates: the interfaces cannot be listed: %s", e.what());
    }
  std::uint64_t me = getRmcp()->getNodeId();
  std::unique_lock<std::mutex> held = a->holdMembership();
  std::vector<NetIfInfo> mine;
  if (!records) mine = readNetIfInfo(tree_, nodeIdSelect(me).c_str());
  MembershipTest inMembership = [a](const std::string& ip) { return a->IsInMembershipHeld(ip.c_str()) != 0; };
  ResourceNameOf nameOf = [this](const NetIfInfo& i) -> std::optional<std::string> {
    auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&i.rh));
    if (!r) return std::nullopt;
    return std::string(r->getName());
  };
  for (const OpStateChange& c :
       dmg::reEvaluateOpStates(records ? *records : mine, nameOf, inMembership, kernel ? &*kernel : nullptr, me))
    if (auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&c.rh))) r->setOpState(c.state);
}

namespace {

bool switch_support_active() {
  DomainMgrController* c = group_services().controller.load();
  return c && c->host() && c->host()->switchAdapterActive();
}

// The rules of this node's harvest: its node id, the subnet of an address,
// the virtual interfaces, switch-adapter support (the names of switch
// interfaces begin with "sn"; this platform reports no adapter data, so
// their attributes 12 to 14 hold type 0, logical id -1, network 0).
HarvestRules harvest_rules(std::uint64_t nodeId) {
  HarvestRules r;
  r.nodeId = nodeId;
  r.computeSubnetId = computeSubnetId;
  r.isVirtual = [](const std::string& n) { return isInterfaceVirtual(n.c_str()); };
  r.switchActive = switch_support_active();
  r.isSwitchInterface = [](const std::string& n) { return n.rfind("sn", 0) == 0; };
  return r;
}

// The value of interface attribute `id` of a record, as the table stores it.
kz_value_t row_value(const NetIfInfo& i, int id, ValueBlock& b) {
  kz_value_t v{};
  switch (id) {
    case kNiResourceHandle: v.ptr_rsrc_handle = b.handle(i.rh); break;
    case kNiName: v.ptr_char = b.text(i.name); break;
    case kNiVariety: v.val_uint32 = i.variety; break;
    case kNiNodeIDs: v.ptr_array = b.u64Array({i.nodeId}); break;
    case kNiDeviceName: v.ptr_char = b.text(i.deviceName); break;
    case kNiIPAddress: v.ptr_char = b.text(i.ipAddr); break;
    case kNiSubnetMask: v.ptr_char = b.text(i.subnetMask); break;
    case kNiSubnet: v.ptr_char = b.text(i.subnetId); break;
    case kNiCommGroup: v.ptr_char = b.text(i.commGroup); break;
    case kNiHeartbeatActive: v.val_uint32 = i.heartbeatActive; break;
    case kNiDstAddress: v.ptr_char = b.text(i.dstAddr); break;
    case kNiDeviceSubType: v.val_uint32 = i.adapterType; break;
    case kNiLogicalID: v.val_int32 = i.adapterLID; break;
    case kNiNetworkID: v.val_uint32 = i.adapterNetworkID; break;
    default: break;
  }
  return v;
}

void write_row(norq_rmf::RMTable* t, const NetIfInfo& i, const std::vector<int>& ids, bool add) {
  ValueBlock b;
  std::vector<const char*> names;
  std::vector<kz_value_t> values;
  values.reserve(ids.size());
  for (int id : ids) {
    names.push_back(netIfPersResAttrs[id].pName);
    values.push_back(row_value(i, id, b));
  }
  std::vector<const kz_value_t*> ptrs;
  for (const kz_value_t& v : values) ptrs.push_back(&v);
  auto n = static_cast<unsigned>(ids.size());
  if (add) {
    t->addRow(names.data(), ptrs.data(), nullptr, n);
    return;
  }
  kz_value_t key{};
  key.ptr_rsrc_handle = b.handle(i.rh);
  t->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(), n);
}

}  // namespace

LocalPassResult NetworkInterfaceRccp::harvestLocalRows(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp,
                                                       std::uint16_t classId,
                                                       const std::vector<KernelInterface>& kernel) {
  const char* fn = "NetworkInterfaceRccp::harvestLocal";
  // The rows are read, planned and written as one step: two passes at once
  // (the timed harvest, a refresh, other nodes' Harvest actions) would each
  // add an interface the other had not written yet.
  static std::mutex rowsMu;
  std::lock_guard<std::mutex> one(rowsMu);
  rmcommon::TreeMount m(iwTree);
  norq_rmf::RMTable* t = makeResourceTable(iwTree);
  LocalPassResult r;
  HarvestRules rules = harvest_rules(rmcp->getNodeId());
  try {
    r = harvestLocalPass(kernel, readNetIfInfo(iwTree), rules, [&] {
      kz_resource_handle_t h{};
      int rc = rmcp->makeResourceHandles(classId, 0, 1, 1, &h);
      if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", rc);
      return h;
    });
    for (const kz_resource_handle_t& h : r.deleted) t->deleteRowByHandle(h);
    for (const RowUpdate& u : r.updates) write_row(t, r.records[u.record].info, u.changed, false);
    std::vector<int> rowAttrs = {kNiResourceHandle, kNiName,       kNiVariety, kNiNodeIDs,        kNiDeviceName, kNiIPAddress,
                                 kNiSubnetMask,     kNiSubnet,     kNiCommGroup, kNiHeartbeatActive, kNiDstAddress};
    if (rules.switchActive) rowAttrs.insert(rowAttrs.end(), {kNiDeviceSubType, kNiLogicalID, kNiNetworkID});
    for (std::size_t a : r.added) write_row(t, r.records[a].info, rowAttrs, true);
  } catch (...) {
    iwTree->closeTable(t);
    throw;
  }
  iwTree->closeTable(t);
  return r;
}

std::vector<HarvestRecord> NetworkInterfaceRccp::harvestLocal(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp,
                                                              std::uint16_t classId,
                                                              const std::vector<KernelInterface>& kernel) {
  LocalPassResult r = harvestLocalRows(iwTree, rmcp, classId, kernel);
  for (HarvestRecord& h : r.records) h.info.flags = 0;
  return std::move(r.records);
}

std::vector<HarvestRecord> NetworkInterfaceRccp::harvestLocal(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp,
                                                              std::uint16_t classId) {
  return harvestLocal(iwTree, rmcp, classId, listKernelInterfaces());
}

// ---------------------------------------------------------------- harvest in a domain

unsigned harvestPeriodSeconds() {
  const char* v = test_setting("KZ_DMG_HARVEST_PERIOD");
  if (!v || !*v) return kHarvestPeriodSeconds;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  return end && *end == '\0' && n >= 1 && n <= 3600 ? static_cast<unsigned>(n) : kHarvestPeriodSeconds;
}

std::vector<KernelInterface> listKernelInterfaces() {
  std::vector<KernelInterface> out;
  for (const LocalInterface& l : getNetIfList()) {
    KernelInterface k;
    k.name = l.name;
    k.ipaddr = l.ipaddr;
    k.netmask = l.netmask;
    k.dstaddr = (l.flags & kIfPointToPoint) ? l.dstaddr : "";
    k.flags = l.flags;
    out.push_back(std::move(k));
  }
  return out;
}

namespace {

// The answer of UpdateIPConfig on the daemon group's leader.
class UpdIpCfgCB : public TAVACClassActionCallbackV1 {
 public:
  ~UpdIpCfgCB() override { cu_rel_error_1(err_); }
  int handleCallback(TAVACResponseBaseV1* response) override {
    auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
    if (!r) return 0;
    if (r->mc_error.mc_errnum != 0) {
      cu_rel_error_1(err_);
      err_ = pkg_error(12, 78, "UpdIpCfgCB::handleCallback", r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    } else if (r->mc_data && r->mc_data->count > 0 && r->mc_data->elements[0].type == KZ_UINT32) {
      code_ = r->mc_data->elements[0].value.val_uint32;
    }
    return 0;
  }
  cu_error_t* getError() {
    cu_error_t* e = err_;
    err_ = nullptr;
    return e;
  }

 private:
  cu_error_t* err_ = nullptr;
  std::uint32_t code_ = 0;
};

}  // namespace

void NetworkInterfaceRccp::sendUpdateIPConfig(const std::vector<NetIfInfo>& records) {
  const char* fn = "NetworkInterfaceRccp::sendUpdateIPConfig";
  ValueBlock b;
  kz_structured_data_t* in = buildUpdateIPConfig(records, switch_support_active(), &b);
  UpdIpCfgCB cb;
  // Through this node's monitoring daemon in the peer domain's scope, where
  // it follows the manager's redirection to the daemon group's leader.
  TAVACSessionV1 session(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, nullptr, 0u,
                         static_cast<mc_session_opts_t>(MC_SESSION_OPTS_SR_SCOPE));
  TAVACInvokeClassActionRequestV1 req(kNetworkInterfaceClass, "UpdateIPConfig", nullptr, 0, in);
  session.submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(&cb));
  if (req.failed()) {
    char* text = nullptr;
    if (req.getError()) cu_get_errmsg_1(req.getError(), &text);
    cu_error_t* e = pkg_error(12, 78, fn, text ? text : "");
    cu_rel_errmsg_1(text);
    HeldError r{e};
    DMGException(fn, __LINE__, __FILE__, e);
  }
  if (cu_error_t* e = cb.getError()) {
    HeldError r{e};
    DMGException(fn, __LINE__, __FILE__, e);
  }
}

void NetworkInterfaceRccp::startHarvest() {
  HarvestCycle::Seams s;
  bool local = local_;
  s.localMode = [local] { return local; };
  s.domainState = [this] {
    DomainHarvestState st;
    Domain* d = pCurrentDomain.load();
    DomainMgrProvider* p = group_services().provider.load();
    DomainMgrController* c = group_services().controller.load();
    GroupHost* host = c ? c->host() : nullptr;
    st.ready = d && p && host && pNetworkInterfaceRccp.load() == this && d->getOpState() == kOpOnline &&
               host->nodeClassExists() && !host->activeVersionChanging();
    if (!st.ready) return st;
    st.numNodes = static_cast<int>(getNodeList(tree_).size());
    st.members = static_cast<int>(p->getMemberCount());
    st.quorum = domainHasConfigQuorum();
    return st;
  };
  s.list = [] { return listKernelInterfaces(); };
  s.localPass = [this](const std::vector<KernelInterface>& kernel, bool local) {
    if (local) return harvestLocalMode(kernel);
    std::uint16_t id = 0;
    getRmcp()->getResourceClassId(kNetworkInterfaceClass, &id);
    // This node's own tree: while online the control point's tree is the
    // domain's, which holds every node's interfaces.
    Domain* d = pCurrentDomain.load();
    norq_rmf::RMTree* iw = d ? d->iwTree() : nullptr;
    if (!iw) throw norq_rmf::RMOperError("NetworkInterfaceRccp::harvestNow", __LINE__, __FILE__, "getIWTree", 0);
    lastLocal_ = harvestLocal(iw, getRmcp(), id, kernel);
  };
  s.domainPass = [this](const std::vector<KernelInterface>&, const std::vector<KernelInterface>* baseline) {
    domainPass(baseline);
  };
  cycle_ = std::make_unique<HarvestCycle>(std::move(s));
  sched_ = group_services().scheduler.load();
}

void NetworkInterfaceRccp::domainPass(const std::vector<KernelInterface>*) {
  std::uint64_t me = getRmcp()->getNodeId();
  std::vector<CGInfo> groups = readCGInfo(tree_);
  std::vector<NetIfInfo> domain = readNetIfInfo(tree_, nodeIdSelect(me).c_str());
  // The states first, from the membership and the last pass's listing.
  reEvaluateOpStates(&domain);
  DomainPassResult res = harvestDomainPass(lastLocal_, std::move(domain), groups, harvest_rules(me));
  for (const OpStateChange& o : res.opStates)
    if (auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&o.rh))) r->setOpState(o.state);
  if (res.send.empty()) return;
  trace_info(1, "Harvest: %zu interface records differ from the domain's", res.send.size());
  sendUpdateIPConfig(res.send);
}

void NetworkInterfaceRccp::harvestLocalMode(const std::vector<KernelInterface>& kernel) {
  std::uint16_t id = 0;
  getRmcp()->getResourceClassId(kNetworkInterfaceClass, &id);
  LocalPassResult r = harvestLocalRows(tree_, getRmcp(), id, kernel);
  // The resources are the rows: gone, changed (with the notifications their
  // clients asked for), new; then every matched or new one's state.
  for (const kz_resource_handle_t& h : r.deleted) {
    if (norq_rmf2v::RMRcp* rcp = findRcpByHandle(&h)) {
      trace_info(1, "Harvest: interface resource %s is gone", static_cast<NetworkInterfaceRcp*>(rcp)->getName().c_str());
      notifyResourcesUndefined(&h, 1);
      reevaluateMatchSets(&h, 0);
      rcp->deleteRcp();
    }
  }
  for (const RowUpdate& u : r.updates) {
    const NetIfInfo& i = r.records[u.record].info;
    auto* rcp = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&i.rh));
    if (!rcp) continue;
    if (u.addressChanged) rcp->setIpAddress(i.ipAddr.c_str());
    ValueBlock b;
    std::vector<rm_attribute_value> changed;
    for (int attr : u.notified) {
      if (!rcp->testNotificationFlag(attr)) continue;
      rm_attribute_value v{};
      v.rm_attribute_id = attr;
      v.rm_data_type = netIfPersResAttrs[attr].dataType;
      v.rm_value = row_value(i, attr, b);
      changed.push_back(v);
    }
    if (!changed.empty()) rcp->notifyPersistentResourceAttrsModified(changed.data(), static_cast<unsigned>(changed.size()));
    rcp->setConfigChanged(1);
    reevaluateMatchSets(&i.rh, 2);
  }
  for (std::size_t a : r.added) {
    const NetIfInfo& i = r.records[a].info;
    if (findRcpByHandle(&i.rh)) continue;
    trace_info(1, "Harvest: interface resource %s %s is new", i.name.c_str(), i.ipAddr.c_str());
    new NetworkInterfaceRcp(&i.rh, this, i.name.c_str(), i.ipAddr.c_str(), i.variety);
    reevaluateMatchSets(&i.rh, 1);
  }
  for (const HarvestRecord& h : r.records)
    if (auto* rcp = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&h.info.rh)))
      rcp->setOpState(h.upRun ? kOpOnline : kOpOffline);
  rm_attribute_id_t undefined = 1, defined = 0;
  if (!r.deleted.empty() && testMonitoringFlag(undefined)) reportDynAttributeValues(&undefined, 1, nullptr);
  if (!r.added.empty() && testMonitoringFlag(defined)) reportDynAttributeValues(&defined, 1, nullptr);
}

HarvestCycle::Outcome NetworkInterfaceRccp::harvestNow(bool forced) {
  if (!cycle_) return HarvestCycle::kNotAdmitted;
  return cycle_->doHarvest(forced);
}

HarvestCycle::Outcome NetworkInterfaceRccp::forcedHarvest() {
  bool pending = removeHarvestOperation();
  HarvestCycle::Outcome o = harvestNow(true);
  if (pending) addHarvestOperation();
  return o;
}

void NetworkInterfaceRccp::addHarvestOperation() {
  std::lock_guard<std::mutex> g(opMu_);
  if (!sched_) return;
  if (harvestOp_) sched_->removeOperation(harvestOp_);
  harvestOp_ = sched_->addOperation("Harvest", stubDoHarvest, this,
                                    norq_rmf2v::RMSchedule::after(harvestPeriodSeconds() * 1000u));
}

bool NetworkInterfaceRccp::removeHarvestOperation() {
  std::lock_guard<std::mutex> g(opMu_);
  if (!harvestOp_) return false;
  if (sched_) sched_->removeOperation(harvestOp_);
  harvestOp_ = 0;
  return true;
}

void NetworkInterfaceRccp::requestReEvaluate() {
  if (cycle_) cycle_->requestReEvaluate();
}

void NetworkInterfaceRccp::timedHarvest() {
  if (cycle_) cycle_->incHarvestCount();
  // The operation now running is no longer pending.
  removeHarvestOperation();
  // Never beside a domain's online or offline sequence, nor while the
  // domain class is busy: that run is skipped.
  DomainMgrController* c = group_services().controller.load();
  GroupHost* host = c ? c->host() : nullptr;
  if (!host || host->suspendStateChange()) {
    try {
      harvestNow(false);
    } catch (const std::exception& e) {
      trace_error("Harvest: %s", e.what());
    }
    if (host) host->resumeStateChange();
  } else {
    trace_info(2, "Harvest: skipped, the domain class is busy");
  }
  // The next one a period after this one ended.
  addHarvestOperation();
}

void deleteNetworkInterfaceRccp() {
  std::lock_guard<std::recursive_mutex> g(harvestScheduleLock());
  delete pNetworkInterfaceRccp.exchange(nullptr);
}

void requestReEvaluateNeworkInterfaceOpStates() {
  if (NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load()) c->requestReEvaluate();
}

// ---------------------------------------------------------------- changes

namespace {

const char* kSetFn = "NetworkInterfaceRcp::setAttributeValues";
const char* kActionFn = "NetworkInterfaceRccp::updateIPConfigAction";


bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A group name that can stand in a selection text.
bool plain_name(const std::string& n) {
  return !n.empty() && n.size() <= 255 && n.find_first_of("\"\\\n\r") == std::string::npos;
}

constexpr unsigned kShortRecord = 12, kLongRecord = 15;

}  // namespace

bool parseUpdateIPConfig(const kz_structured_data_t* in, std::vector<NetIfInfo>* out) {
  out->clear();
  if (!in || in->count < 1) return false;
  unsigned n = in->count - 1;
  unsigned size = 0;
  if (n % kShortRecord == 0 && n % kLongRecord == 0) {
    if (n == 0) return true;
    size = sd_is(in, 13, KZ_UINT32) || sd_is(in, 14, KZ_INT32) || sd_is(in, 15, KZ_UINT32) ? kLongRecord : kShortRecord;
  } else if (n % kShortRecord == 0) {
    size = kShortRecord;
  } else if (n % kLongRecord == 0) {
    size = kLongRecord;
  } else {
    return false;
  }
  std::vector<NetIfInfo> list;
  for (unsigned at = 1; at + size <= in->count; at += size) {
    NetIfInfo r;
    std::uint64_t node = 0;
    if (!sd_text(in, at, &r.name) || !sd_u32(in, at + 1, &r.flags) || !sd_is(in, at + 2, KZ_RSRC_HANDLE_PTR) ||
        !sd_u64(in, at + 3, &node) || !sd_u32(in, at + 4, &r.variety) || !sd_text(in, at + 5, &r.ipAddr) ||
        !sd_text(in, at + 6, &r.subnetMask) || !sd_text(in, at + 7, &r.subnetId) || !sd_text(in, at + 8, &r.dstAddr) ||
        !sd_text(in, at + 9, &r.deviceName) || !sd_text(in, at + 10, &r.commGroup) ||
        !sd_u32(in, at + 11, &r.heartbeatActive))
      return false;
    if (size == kLongRecord && (!sd_u32(in, at + 12, &r.adapterType) || !sd_i32(in, at + 13, &r.adapterLID) ||
                                !sd_u32(in, at + 14, &r.adapterNetworkID)))
      return false;
    if (r.flags != kMarkAdd && r.flags != kMarkDelete && r.flags != kMarkChange) return false;
    const kz_resource_handle_t* h = in->elements[at + 2].value.ptr_rsrc_handle;
    if (!h) return false;
    r.rh = *h;
    r.nodeId = node;
    list.insert(list.begin(), std::move(r));
  }
  *out = std::move(list);
  return true;
}

kz_structured_data_t* buildUpdateIPConfig(const std::vector<NetIfInfo>& records, bool longForm, ValueBlock* b) {
  unsigned size = longForm ? kLongRecord : kShortRecord;
  kz_structured_data_t* sd = b->sd(1 + size * static_cast<unsigned>(records.size()));
  auto put = [&](unsigned i, kz_data_type_t t, kz_value_t v) {
    sd->elements[i].type = t;
    sd->elements[i].value = v;
  };
  auto u32 = [](std::uint32_t x) {
    kz_value_t v{};
    v.val_uint32 = x;
    return v;
  };
  auto txt = [&](const std::string& s) {
    kz_value_t v{};
    v.ptr_char = b->text(s);
    return v;
  };
  put(0, KZ_UINT32, u32(0));
  unsigned at = 1;
  for (const NetIfInfo& r : records) {
    kz_value_t h{}, node{}, lid{};
    h.ptr_rsrc_handle = b->handle(r.rh);
    node.val_uint64 = r.nodeId;
    put(at, KZ_CHAR_PTR, txt(r.name));
    put(at + 1, KZ_UINT32, u32(r.flags & 7u));
    put(at + 2, KZ_RSRC_HANDLE_PTR, h);
    put(at + 3, KZ_UINT64, node);
    put(at + 4, KZ_UINT32, u32(r.variety));
    put(at + 5, KZ_CHAR_PTR, txt(r.ipAddr));
    put(at + 6, KZ_CHAR_PTR, txt(r.subnetMask));
    put(at + 7, KZ_CHAR_PTR, txt(r.subnetId));
    put(at + 8, KZ_CHAR_PTR, txt(r.dstAddr));
    put(at + 9, KZ_CHAR_PTR, txt(r.deviceName));
    put(at + 10, KZ_CHAR_PTR, txt(r.commGroup));
    put(at + 11, KZ_UINT32, u32(r.heartbeatActive));
    if (longForm) {
      lid.val_int32 = r.adapterLID;
      put(at + 12, KZ_UINT32, u32(r.adapterType));
      put(at + 13, KZ_INT32, lid);
      put(at + 14, KZ_UINT32, u32(r.adapterNetworkID));
    }
    at += size;
  }
  return sd;
}

bool updateIPConfigAllowed(const std::vector<NetIfInfo>& records, std::uint64_t caller,
                           const std::vector<NetIfInfo>& stored) {
  if (caller == 0) return false;
  for (const NetIfInfo& r : records) {
    if (r.nodeId != caller) return false;
    const NetIfInfo* s = nullptr;
    for (const NetIfInfo& x : stored)
      if (same_handle(x.rh, r.rh)) s = &x;
    if (s && s->nodeId != caller) return false;
    if ((r.flags & 7u) != kMarkAdd && !s) return false;
  }
  return true;
}

void NetworkInterfaceRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId,
                                             kz_structured_data_t* input) {
  if (actionId != 0) {
    HeldError r{norq_rmf::RMPkgCommonError(RM_CERR_NO_ACTION, kActionFn)};
    rsp->ActionErrorResponse(actionId, r.e);
    return rsp->ResponseComplete();
  }
  DomainChangeLocks locks;
  cu_error_t* err = domainChangeChecks(kActionFn);
  std::vector<NetIfInfo> records;
  if (!err && !parseUpdateIPConfig(input, &records)) err = pkg_error(4, kMsgBadActionInput, kActionFn);
  if (!err && !records.empty()) try {
      Domain* d = pCurrentDomain.load();
      norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
      // A node reports its own interfaces only: the records' node ids and
      // handles are checked against who the caller is.
      const rmp::ClientIdentity* who = rsp->GetClientIdentity();
      std::vector<NetIfInfo> stored = readNetIfInfo(vu->getTree());
      std::uint64_t caller = who ? identityNodeId(*who, getRmcp()->getNodeId(), getNodeList(vu->getTree()), stored) : 0;
      if (!updateIPConfigAllowed(records, caller, stored)) {
        trace_error("UpdateIPConfig refused to a caller acting for 0x%016llx (identity \"%s\" flags 0x%x uid %u)",
                    static_cast<unsigned long long>(caller), who ? who->network.c_str() : "",
                    who ? static_cast<unsigned>(who->flags) : 0u, who ? who->uid : 0u);
        DMGException(kActionFn, __LINE__, __FILE__, 13, kMsgNotAuthorized);
      }
      trace_info(1, "UpdateIPConfig: %zu interface records of node 0x%016llx", records.size(),
                 static_cast<unsigned long long>(caller));
      regenerateDomainTopology(vu, d, getRmcp(), std::move(records), {}, false, false);
      proposeDomainChange(kActionFn, true);
    } catch (const std::exception& e) {
      err = mappedError(e);
    }
  if (err) {
    DMGMapError(-1, &err);
    HeldError r{err};
    rsp->ActionErrorResponse(actionId, err);
  }
  rsp->ResponseComplete();
}

std::uint64_t NetworkInterfaceRcp::getTargetNodeId(RMResourceOps op) {
  if (op == RM_RSRC_OP_SET_ATTRS || op == RM_RSRC_OP_INVOKE_ACTION || op == RM_RSRC_OP_SET_ACL)
    return groupLeaderTarget(getRmcp());
  if (op != RM_RSRC_OP_ENABLE_NOTIFY && op != RM_RSRC_OP_START_MONITOR) return 0;
  // Another node's interface is watched by that node when it can serve it
  // (its manager in the daemon group and its monitoring daemon connected);
  // until then this node answers from the adapter membership.
  DomainMgrController* c = group_services().controller.load();
  Domain* d = pCurrentDomain.load();
  std::uint64_t node = getNodeId();
  if (!c || !c->host() || !d || d->getNORQActiveVersionNum() <= kVer2_3_0_9 || node == 0 || !getRmcp() ||
      node == getRmcp()->getNodeId())
    return 0;
  return c->host()->nodeAvailable(node) ? node : 0;
}

void NetworkInterfaceRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                             unsigned count) {
  DomainChangeLocks locks;
  auto first = [&](cu_error_t* e) {
    HeldError r{e};
    rsp->AttributeIdResponse(count ? values[0].rm_attribute_id : 0, e);
  };
  if (cu_error_t* e = domainChangeChecks(kSetFn)) {
    first(e);
    return rsp->ResponseComplete();
  }
  Domain* d = pCurrentDomain.load();
  try {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    std::vector<NetIfInfo> row = readNetIfInfo(vu->getTree(), handleSelect(*getResourceHandle()).c_str());
    if (row.empty()) {
      first(norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, kSetFn));
      return rsp->ResponseComplete();
    }
    NetIfInfo r = row[0];
    bool seen[kNiCount] = {}, failed = false, explicitGroup = false;
    std::uint32_t variety = getResourceVariety();
    for (unsigned i = 0; i < count; ++i) {
      const rm_attribute_value& v = values[i];
      int id = v.rm_attribute_id;
      cu_error_t* err = nullptr;
      if (id < 0 || id >= kNiCount) err = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, kSetFn);
      else if (seen[id]) err = pkg_error(0x18004, 2, kSetFn, netIfPersResAttrs[id].pName);
      else if (variety >= 64 || !(netIfPersResAttrs[id].varieties[variety / 8] & (1u << (variety % 8))))
        err = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_VARIETY, kSetFn);
      else if (netIfPersResAttrs[id].properties & 0x20) err = norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, kSetFn);
      else if (v.rm_data_type != netIfPersResAttrs[id].dataType)
        err = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, kSetFn);
      else if (id == kNiCommGroup) {
        std::string g = value_text(v.rm_value);
        if (!plain_name(g) || readCGInfo(vu->getTree(), ("Name == \"" + g + "\"").c_str()).empty()) {
          err = pkg_error(0x1000f, 31, kSetFn, g.c_str());
        } else {
          std::string sel = "CommGroup == \"" + g + "\" && " + nodeIdSelect(r.nodeId);
          if (!readNetIfInfo(vu->getTree(), sel.c_str()).empty()) err = pkg_error(0x1000f, 32, kSetFn, g.c_str());
          else r.commGroup = g, explicitGroup = true;
        }
      } else if (id == kNiHeartbeatActive) {
        r.heartbeatActive = mergeHeartbeatWord(r.heartbeatActive, v.rm_value.val_uint32);
        if (r.heartbeatActive & kHbBondSlave) r.heartbeatActive &= ~kHbRequested;
      }
      if (err) {
        HeldError e{err};
        rsp->AttributeIdResponse(v.rm_attribute_id, err);
        failed = true;
      } else {
        seen[id] = true;
      }
    }
    if (failed) return rsp->ResponseComplete();
    r.flags = kMarkChange | (explicitGroup ? kMarkExplicit : 0);
    regenerateDomainTopology(vu, d, getRmcp(), {r}, {}, false, false);
    proposeDomainChange(kSetFn, true);
  } catch (const std::exception& e) {
    first(mappedError(e));
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
