// The harvest's local pass: the kernel's interfaces into a tree's interface
// table, and outside a domain the class's resources made to follow it.
#include "domainmgrd/netif/network_interface.h"

#include <mutex>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/group_host.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/netif/netif_internal.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

namespace netif_detail {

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

}  // namespace netif_detail

namespace {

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

using netif_detail::harvest_rules;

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
      int rc = rmcp->makeResourceHandles(classId, static_cast<std::uint32_t>(rmcp->getNodeId()), 1, 1, &h);
      if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", rc);
      return h;
    });
    for (const RowUpdate& u : r.updates) write_row(t, r.records[u.record].info, u.changed, false);
    std::vector<int> rowAttrs = {kNiResourceHandle, kNiName,       kNiVariety, kNiNodeIDs,        kNiDeviceName, kNiIPAddress,
                                 kNiSubnetMask,     kNiSubnet,     kNiCommGroup, kNiHeartbeatActive, kNiDstAddress};
    if (rules.switchActive) rowAttrs.insert(rowAttrs.end(), {kNiDeviceSubType, kNiLogicalID, kNiNetworkID});
    for (std::size_t a : r.added) write_row(t, r.records[a].info, rowAttrs, true);
    // The rows no kernel record matched go after the others, as the kernel's
    // records are reconciled first.
    for (const kz_resource_handle_t& h : r.deleted) t->deleteRowByHandle(h);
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

void NetworkInterfaceRccp::harvestLocalMode(const std::vector<KernelInterface>& kernel) {
  std::uint16_t id = 0;
  getRmcp()->getResourceClassId(kNetworkInterfaceClass, &id);
  LocalPassResult r = harvestLocalRows(tree_, getRmcp(), id, kernel);
  // The resources are the rows: changed (with the notifications their
  // clients asked for), new, then gone; then every matched or new one's state.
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
    new NetworkInterfaceRcp(&i.rh, this, i.name.c_str(), i.ipAddr.c_str(), i.variety);
    reevaluateMatchSets(&i.rh, 1);
  }
  for (const kz_resource_handle_t& h : r.deleted) {
    if (norq_rmf2v::RMRcp* rcp = findRcpByHandle(&h)) {
      notifyResourcesUndefined(&h, 1);
      reevaluateMatchSets(&h, 0);
      rcp->deleteRcp();
    }
  }
  for (const HarvestRecord& h : r.records)
    if (auto* rcp = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&h.info.rh)))
      rcp->setOpState(h.upRun ? kOpOnline : kOpOffline);
  rm_attribute_id_t undefined = 1, defined = 0;
  if (!r.deleted.empty() && testMonitoringFlag(undefined)) reportDynAttributeValues(&undefined, 1, nullptr);
  if (!r.added.empty() && testMonitoringFlag(defined)) reportDynAttributeValues(&defined, 1, nullptr);
}

}  // namespace dmg
