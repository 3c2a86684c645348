/*
 * Plans an interface harvest by matching records by name and marking them. The local pass clears
 * the marks, sets one on each row the kernel lists, and treats a row still unmarked at the end as
 * deleted. Its records then serve as `local` in the domain pass, which strikes them off as domain
 * records claim them; what stays unclaimed is added. Wherever heartbeat bits are merged, the
 * result goes through one helper that keeps the requested bit off a bonded slave.
 */
#include "domainmgrd/netif/harvest_reconcile.h"

#include <algorithm>
#include <cstring>

#include "domainmgrd/records/cg_records.h"

namespace dmg {

namespace {

bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The heartbeat-word bits of a kernel interface: a bonded slave both, a
// virtual interface the second.
std::uint32_t derived_bits(const KernelInterface& k, const HarvestRules& r) {
  std::uint32_t bits = 0;
  if (k.flags & kIffSlave) bits |= kHbSlaveBits;
  if (r.isVirtual && r.isVirtual(k.name)) bits |= kHbNoAuto;
  return bits;
}

// Point-to-point wins over the switch test, and without an isSwitchInterface rule no interface
// counts as a switch one.
std::uint32_t variety_of(const KernelInterface& k, const HarvestRules& r) {
  if (k.flags & kIffPointToPoint) return kVarietyP2P;
  if (r.switchActive && r.isSwitchInterface && r.isSwitchInterface(k.name)) return kVarietySwitch;
  return kVarietyPlain;
}

// Gives the empty string when the address, the mask or the rule is missing or the computation
// fails, so a row never keeps the subnet of an earlier address.
std::string subnet_of(const std::string& address, const std::string& mask, const HarvestRules& r) {
  if (address.empty() || mask.empty() || !r.computeSubnetId) return "";
  std::string out;
  return r.computeSubnetId(address.c_str(), mask.c_str(), &out) == 0 ? out : "";
}

// Bit 0 never stays beside the slave bit.
std::uint32_t without_slave_hb(std::uint32_t hb) { return (hb & kHbBondSlave) ? hb & ~kHbRequested : hb; }

// Changes row `I` in place and lists in `u` the attribute ids it wrote, in the order of the tests
// below. Nothing is listed for a row that already agrees with the kernel.
void reconcile_row(NetIfInfo& I, const KernelInterface& k, const HarvestRules& r, RowUpdate* u) {
  auto change = [&](int attr, bool notify) {
    u->changed.push_back(attr);
    if (notify) u->notified.push_back(attr);
  };
  bool recompute = false;
  if (I.nodeId != r.nodeId) {
    I.nodeId = r.nodeId;
    change(kAttrNodeIDs, true);
  }
  if (I.ipAddr != k.ipaddr) {
    I.ipAddr = k.ipaddr;
    change(kAttrIPAddress, true);
    u->addressChanged = recompute = true;
  }
  if (I.subnetMask != k.netmask) {
    I.subnetMask = k.netmask;
    change(kAttrSubnetMask, true);
    recompute = true;
  }
  if (I.deviceName != k.deviceName) {
    I.deviceName = k.deviceName;
    change(kAttrDeviceName, true);
  }
  // A local row holds no group after this step; the domain pass takes groups from the domain's
  // records.
  if (!I.commGroup.empty()) {
    I.commGroup.clear();
    change(kAttrCommGroup, true);
  }
  std::uint32_t bits = derived_bits(k, r);
  // Only the two derived bits are compared. A row at 0x1 whose interface becomes a bonded slave
  // goes to 0x30000001 and then, through without_slave_hb, to 0x30000000.
  if ((I.heartbeatActive & kHbSlaveBits) != bits) {
    I.heartbeatActive = without_slave_hb((I.heartbeatActive & ~kHbSlaveBits) | bits);
    change(kAttrHeartbeatActive, false);
  }
  std::uint32_t v = variety_of(k, r);
  if (I.variety != v) {
    I.variety = v;
    change(kAttrVariety, true);
  }
  if (v == kVarietyP2P && I.dstAddr != k.dstaddr) {
    I.dstAddr = k.dstaddr;
    change(kAttrDstAddress, true);
  }
  // Waits until both address and mask are taken over, since the id depends on the two. The subnet
  // is reported even when the new id equals the old one.
  if (recompute) {
    I.subnetId = subnet_of(I.ipAddr, I.subnetMask, r);
    change(kAttrSubnet, true);
  }
  // With an adapterLID of -1 the row keeps the adapter values it has.
  if (r.switchActive && k.adapterLID != -1) {
    if (I.adapterType != k.adapterType) {
      I.adapterType = k.adapterType;
      change(kAttrDeviceSubType, true);
    }
    if (I.adapterLID != k.adapterLID) {
      I.adapterLID = k.adapterLID;
      change(kAttrLogicalID, true);
    }
    if (I.adapterNetworkID != k.adapterNetworkID) {
      I.adapterNetworkID = k.adapterNetworkID;
      change(kAttrNetworkID, true);
    }
  }
}

NetIfInfo new_row(const KernelInterface& k, const HarvestRules& r, const kz_resource_handle_t& rh) {
  NetIfInfo n;
  n.name = k.name;
  n.flags = kMarkAdd;
  n.rh = rh;
  n.nodeId = r.nodeId;
  n.variety = variety_of(k, r);
  n.ipAddr = k.ipaddr;
  n.subnetMask = k.netmask;
  n.subnetId = subnet_of(k.ipaddr, k.netmask, r);
  n.dstAddr = k.dstaddr;
  n.deviceName = k.deviceName;
  std::uint32_t hb = 0;
  if (k.flags & kIffSlave) hb = kHbSlaveBits;
  if (r.isVirtual && r.isVirtual(k.name)) hb = (hb | kHbNoAuto) & ~kHbRequested;
  n.heartbeatActive = without_slave_hb(hb);
  n.adapterType = k.adapterType;
  n.adapterLID = k.adapterLID;
  n.adapterNetworkID = k.adapterNetworkID;
  return n;
}

}  // namespace

// Order does not matter, as entries are looked up by name. With equal sizes and names unique
// within a listing, searching in one direction is enough; a renamed interface is a difference
// because its new name is not found.
bool sameInterfaces(const std::vector<KernelInterface>& a, const std::vector<KernelInterface>& b) {
  if (a.size() != b.size()) return false;
  for (const KernelInterface& x : a) {
    auto y = std::find_if(b.begin(), b.end(), [&](const KernelInterface& k) { return k.name == x.name; });
    if (y == b.end()) return false;
    if (x.flags != y->flags || x.ipaddr != y->ipaddr || x.netmask != y->netmask || x.dstaddr != y->dstaddr ||
        x.deviceName != y->deviceName || x.adapterType != y->adapterType || x.adapterLID != y->adapterLID ||
        x.adapterNetworkID != y->adapterNetworkID)
      return false;
  }
  return true;
}

LocalPassResult harvestLocalPass(const std::vector<KernelInterface>& kernel, std::vector<NetIfInfo> rows,
                                 const HarvestRules& rules, const std::function<kz_resource_handle_t()>& newHandle) {
  std::vector<HarvestRecord> table(rows.size()), added;  // added: newest first
  for (std::size_t i = 0; i < rows.size(); ++i) {
    table[i].info = std::move(rows[i]);
    // Zero means not matched yet; rows that still have it after the kernel's listing is worked
    // through are deleted.
    table[i].info.flags = 0;
  }
  std::vector<RowUpdate> updates;  // indexes into table for now
  for (const KernelInterface& k : kernel) {
    // The first record of the name: rows added in this pass come first.
    HarvestRecord* found = nullptr;
    bool inTable = false;
    std::size_t at = 0;
    // A name listed twice thus updates the row just added instead of adding a second one.
    for (HarvestRecord& a : added)
      if (a.info.name == k.name) {
        found = &a;
        break;
      }
    // The first row of a name wins; a second row of that name stays unmarked and is deleted.
    for (std::size_t i = 0; i < table.size() && !found; ++i)
      if (table[i].info.name == k.name) {
        found = &table[i];
        inTable = true;
        at = i;
      }
    if (found) {
      RowUpdate u{at, {}, {}, false};
      reconcile_row(found->info, k, rules, &u);
      // Set even when no value changed, since this mark is what keeps the row.
      if (inTable) found->info.flags = kMarkChange;
      found->upRun = k.upAndRunning();
      // A row added in this pass is written whole.
      if (inTable && !u.changed.empty()) updates.push_back(std::move(u));
      continue;
    }
    // An interface whose name begins with "lo" is the loopback device's and
    // never becomes a row; a row of any name that exists already is matched
    // above and kept.
    if (k.name.compare(0, 2, "lo") == 0) continue;
    HarvestRecord n;
    n.info = new_row(k, rules, newHandle ? newHandle() : kz_resource_handle_t{});
    n.upRun = k.upAndRunning();
    added.insert(added.begin(), std::move(n));
  }

  LocalPassResult r;
  r.records = std::move(added);
  for (std::size_t i = 0; i < r.records.size(); ++i) r.added.push_back(i);
  // Maps table indexes to record indexes, because added rows go in front and deleted ones drop
  // out. With two added rows and the middle one of three table rows deleted, it becomes 2, 0, 3.
  // The 0 of a deleted row is not read, as only matched rows have updates.
  std::vector<std::size_t> where(table.size(), 0);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].info.flags == 0) {
      r.deleted.push_back(table[i].info.rh);
      continue;
    }
    where[i] = r.records.size();
    r.records.push_back(std::move(table[i]));
  }
  for (RowUpdate& u : updates) {
    u.record = where[u.record];
    r.updates.push_back(std::move(u));
  }
  return r;
}

// Each domain record looks for the first unclaimed local record of its name, and ends up marked as
// deleted, marked as changed, or left out of the sending because nothing differs. Both lists are
// taken by value, as they are altered and moved from on the way.
DomainPassResult harvestDomainPass(std::vector<HarvestRecord> local, std::vector<NetIfInfo> domain,
                                   const std::vector<CGInfo>& groups, const HarvestRules& rules) {
  DomainPassResult r;
  std::vector<bool> localLeft(local.size(), true), send(domain.size(), true);
  auto exists = [&](const std::string& g) { return existCommGroupInCGList(groups, g.c_str()) == 1; };
  for (std::size_t d = 0; d < domain.size(); ++d) {
    NetIfInfo& D = domain[d];
    D.flags = 0;
    bool matched = false;
    for (std::size_t l = 0; l < local.size(); ++l) {
      if (!localLeft[l] || local[l].info.name != D.name) continue;
      NetIfInfo& L = local[l].info;
      if (!same_handle(L.rh, D.rh)) {
        // The interface was made anew: the new record inherits the old one's
        // group and heartbeat word, the old one is deleted.
        L.commGroup = std::move(D.commGroup);
        D.commGroup.clear();
        L.heartbeatActive = D.heartbeatActive;
        // Neither side is claimed here, so the domain record gets the delete mark below and the
        // local one reaches the add loop with what it inherited.
        break;
      }
      bool changed = false, regroup = false;
      if (!D.commGroup.empty() && !exists(D.commGroup)) changed = regroup = true;
      // The domain's record decides the rest of the word; only the derived bits follow the local
      // row.
      if ((D.heartbeatActive & kHbSlaveBits) != (L.heartbeatActive & kHbSlaveBits)) {
        D.heartbeatActive = without_slave_hb((D.heartbeatActive & ~kHbSlaveBits) | (L.heartbeatActive & kHbSlaveBits));
        changed = true;
      }
      auto take = [&](std::string& to, const std::string& from, bool affectsGroup) {
        if (to == from) return;
        to = from;
        changed = true;
        regroup = regroup || affectsGroup;
      };
      take(D.deviceName, L.deviceName, false);
      take(D.ipAddr, L.ipAddr, false);
      take(D.subnetMask, L.subnetMask, false);
      take(D.subnetId, L.subnetId, true);
      take(D.dstAddr, L.dstAddr, true);
      if (D.variety != L.variety) {
        D.variety = L.variety;
        changed = regroup = true;
      }
      // Different adapter values make the record a changed one but leave its group alone.
      if (rules.switchActive &&
          (D.adapterType != L.adapterType || D.adapterLID != L.adapterLID || D.adapterNetworkID != L.adapterNetworkID)) {
        D.adapterType = L.adapterType;
        D.adapterLID = L.adapterLID;
        D.adapterNetworkID = L.adapterNetworkID;
        changed = true;
      }
      // Tested after the bits were merged, so an interface that has just become a slave gets its
      // state in this same pass. A record that is not sent still reports its state here.
      if (!(D.heartbeatActive & kHbRequested))
        r.opStates.push_back({D.rh, local[l].upRun ? kOpStateOnline : kOpStateOffline});
      // Each place that sets `regroup` also sets `changed`, so a cleared group is sent with its
      // record.
      if (regroup) D.commGroup.clear();
      if (changed) D.flags = kMarkChange;
      else send[d] = false;
      localLeft[l] = false;
      matched = true;
      break;
    }
    if (!matched) D.flags = kMarkDelete;
  }
  // Interfaces the domain does not have: added, heartbeated unless virtual.
  for (std::size_t l = 0; l < local.size(); ++l) {
    if (!localLeft[l]) continue;
    NetIfInfo L = local[l].info;
    // Applies to an inherited word too: a remade interface that is not virtual gets the requested
    // bit even if the old record lacked it. The step after this takes the bit away again when the
    // slave bit is present.
    if (rules.isVirtual && rules.isVirtual(L.name)) L.heartbeatActive = (L.heartbeatActive & ~kHbRequested) | kHbNoAuto;
    else L.heartbeatActive |= kHbRequested;
    L.heartbeatActive = without_slave_hb(L.heartbeatActive);
    L.flags = kMarkAdd;
    // Inserting at the front reverses the order: unclaimed eth1 and eth2 are sent as eth2, eth1.
    // The domain's own records are appended afterwards, so the addition of a remade interface
    // precedes the deletion of its old record.
    r.send.insert(r.send.begin(), std::move(L));
  }
  for (std::size_t d = 0; d < domain.size(); ++d)
    if (send[d]) r.send.push_back(std::move(domain[d]));
  return r;
}

}  // namespace dmg
