#include "domainmgrd/resources/network_interface.h"

#include <cstring>

#include "domainmgrd/domain/peer_domain_rcp.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/resources/class_defs.h"
#include "domainmgrd/resources/netif_records.h"
#include "domainmgrd/resources/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<NetworkInterfaceRccp*> pNetworkInterfaceRccp{nullptr};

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
    a.rm_value.val_uint32 = id == kNirOpState ? static_cast<std::uint32_t>(op_state_.load()) : 0;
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
    if (local_) {
      std::uint16_t id = 0;
      rmcp->getResourceClassId(kNetworkInterfaceClass, &id);
      try {
        harvestLocal(tree_, rmcp, id);
      } catch (const std::exception& e) {
        trace_error("the interfaces of this node cannot be listed: %s", e.what());
      }
    }
    reconstructNetworkInterfaceRcps();
    if (!local_)
      if (DomainMgrSubscriber* a = group_services().adapterMembership.load()) {
        a->enableSubscribe();
        subscribed = true;
      }
    setVerUpd(vu);
    reEvaluateOpStates();
  } catch (...) {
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
  pNetworkInterfaceRccp = this;
}

NetworkInterfaceRccp::~NetworkInterfaceRccp() {
  NetworkInterfaceRccp* me = this;
  pNetworkInterfaceRccp.compare_exchange_strong(me, nullptr);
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
  if (local_) {
    std::uint16_t id = 0;
    getRmcp()->getResourceClassId(kNetworkInterfaceClass, &id);
    try {
      harvestLocal(tree_, getRmcp(), id);
      reconstructNetworkInterfaceRcps();
    } catch (const std::exception& e) {
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      rsp->SimpleResponse(err);
      cu_rel_error_1(err);
      return;
    }
  }
  rsp->SimpleResponse(nullptr);
}

std::uint64_t NetworkInterfaceRccp::getTargetNodeId(RMClassOps op) {
  if (op != RM_CLASS_OP_DEFINE && op != RM_CLASS_OP_UNDEFINE && op != RM_CLASS_OP_SET_ATTRS &&
      op != RM_CLASS_OP_INVOKE_ACTION && op != RM_CLASS_OP_SET_ACL && op != RM_CLASS_OP_SET_NEW_RSRC_ACL)
    return 0;
  PeerDomainRcp* d = pCurrentDomain.load();
  if (!d) return 0;
  std::uint64_t gl = d->getGroupLeader();
  return gl && gl != getRmcp()->getNodeId() ? gl : 0;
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

void NetworkInterfaceRccp::reEvaluateOpStates() {
  if (local_) return;
  DomainMgrSubscriber* a = group_services().adapterMembership.load();
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* s = static_cast<DomainMgrSubscriber*>(t);
        auto* n = static_cast<NetworkInterfaceRcp*>(r);
        n->setOpState(s && s->IsIPAddrInMembership(n->getIpAddress().c_str()) ? kOpOnline : kOpOffline);
        return 1;
      },
      a);
}

std::vector<NetIfInfo> NetworkInterfaceRccp::harvestLocal(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp,
                                                          std::uint16_t classId) {
  std::vector<LocalInterface> listed = getNetIfList();
  std::uint64_t nodeId = rmcp->getNodeId();
  rmcommon::TreeMount m(iwTree);
  norq_rmf::RMTable* t = makeResourceTable(iwTree);
  std::vector<NetIfInfo> stored, out;
  try {
    stored = readNetIfInfo(iwTree);
    for (const LocalInterface& l : listed) {
      if (l.name.rfind("lo", 0) == 0) continue;
      NetIfInfo i;
      i.name = l.name;
      i.nodeId = nodeId;
      i.variety = (l.flags & kIfPointToPoint) ? 2 : 1;
      i.ipAddr = l.ipaddr;
      i.subnetMask = l.netmask;
      computeSubnetId(l.ipaddr.c_str(), l.netmask.c_str(), &i.subnetId);
      i.dstAddr = i.variety == 2 ? l.dstaddr : "";
      i.heartbeatActive = kHbRequested;
      if (l.flags & kIfSlave) i.heartbeatActive = kHbBondSlave | kHbNoAuto;
      else if (isInterfaceVirtual(l.name.c_str())) i.heartbeatActive = kHbNoAuto;
      for (const NetIfInfo& s : stored)
        if (s.name == i.name && s.ipAddr == i.ipAddr && s.nodeId == nodeId) {
          i.rh = s.rh;
          i.commGroup = s.commGroup;
        }
      if (i.rh.header == 0) {
        int rc = rmcp->makeResourceHandles(classId, 0, 1, 1, &i.rh);
        if (rc != 0)
          throw norq_rmf::RMOperError("NetworkInterfaceRccp::harvestLocal", __LINE__, __FILE__, "makeResourceHandles", rc);
      }
      out.push_back(i);
    }
    for (const NetIfInfo& s : stored) {
      bool kept = false;
      for (const NetIfInfo& i : out) kept = kept || (i.rh.id1 == s.rh.id1 && i.rh.id2 == s.rh.id2 &&
                                                     i.rh.id3 == s.rh.id3 && i.rh.id4 == s.rh.id4);
      if (!kept) t->deleteRowByHandle(s.rh);
    }
    for (const NetIfInfo& i : out) {
      bool known = false;
      for (const NetIfInfo& s : stored) known = known || (i.rh.id1 == s.rh.id1 && i.rh.id2 == s.rh.id2 &&
                                                          i.rh.id3 == s.rh.id3 && i.rh.id4 == s.rh.id4);
      if (known) continue;
      ValueBlock b;
      kz_value_t rh{}, name{}, variety{}, ids{}, dev{}, ip{}, mask{}, subnet{}, cg{}, hb{}, dst{};
      rh.ptr_rsrc_handle = b.handle(i.rh);
      name.ptr_char = b.text(i.name);
      variety.val_uint32 = i.variety;
      ids.ptr_array = b.u64Array({i.nodeId});
      dev.ptr_char = b.text(i.deviceName);
      ip.ptr_char = b.text(i.ipAddr);
      mask.ptr_char = b.text(i.subnetMask);
      subnet.ptr_char = b.text(i.subnetId);
      cg.ptr_char = b.text(i.commGroup);
      hb.val_uint32 = i.heartbeatActive;
      dst.ptr_char = b.text(i.dstAddr);
      const char* names[] = {"ResourceHandle", "Name",    "Variety", "NodeIDs",         "DeviceName", "IPAddress",
                             "SubnetMask",     "Subnet",  "CommGroup", "HeartbeatActive", "DstAddress"};
      const kz_value_t* vals[] = {&rh, &name, &variety, &ids, &dev, &ip, &mask, &subnet, &cg, &hb, &dst};
      t->addRow(names, vals, nullptr, 11);
    }
  } catch (...) {
    iwTree->closeTable(t);
    throw;
  }
  iwTree->closeTable(t);
  return out;
}

void NetworkInterfaceRcp::validateSetResourceParms(rm_attribute_value* values, cu_error_t** errors, unsigned count) {
  auto* c = static_cast<NetworkInterfaceRccp*>(getRccp());
  for (unsigned i = 0; i < count; ++i) {
    if (values[i].rm_attribute_id != kNiHeartbeatActive || values[i].rm_data_type != KZ_UINT32) continue;
    std::uint32_t current = 0;
    if (c && c->getTree()) try {
        std::vector<NetIfInfo> row = readNetIfInfo(c->getTree(), handleSelect(*getResourceHandle()).c_str());
        if (!row.empty()) current = row[0].heartbeatActive;
      } catch (const std::exception& e) {
        errors[i] = norq_rmf::RMMapExceptionToError(e);
        continue;
      }
    values[i].rm_value.val_uint32 = mergeHeartbeatWord(current, values[i].rm_value.val_uint32);
  }
}

}  // namespace dmg
