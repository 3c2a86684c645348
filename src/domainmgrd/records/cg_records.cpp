#include "domainmgrd/records/cg_records.h"

#include <algorithm>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/resource_handles.h"
#include "domainmgrd/records/table_rows.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/row_values.h"

namespace dmg {

namespace {

bool p2p(const NetIfInfo& i) { return i.variety == kVarietyPointToPoint; }

// Each is the other's end of one point-to-point link.
bool mirrored(const NetIfInfo& a, const NetIfInfo& b) {
  return p2p(a) && p2p(b) && !a.dstAddr.empty() && !b.dstAddr.empty() && a.ipAddr == b.dstAddr &&
         a.dstAddr == b.ipAddr;
}

CGInfo* find(std::vector<CGInfo>& groups, const std::string& name) {
  for (CGInfo& g : groups)
    if (g.name == name) return &g;
  return nullptr;
}

}  // namespace

int existCommGroupInCGList(const std::vector<CGInfo>& groups, const char* name) {
  if (!name) return 0;
  return std::any_of(groups.begin(), groups.end(), [&](const CGInfo& g) { return g.name == name; }) ? 1 : 0;
}

void addNetIfToCGList(std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& all, std::size_t netif) {
  if (netif >= all.size() || all[netif].commGroup.empty()) return;
  CGInfo* g = find(groups, all[netif].commGroup);
  if (g && std::find(g->members.begin(), g->members.end(), netif) == g->members.end()) g->members.push_back(netif);
}

void setNetIfListToCGInfo(std::vector<CGInfo>& groups, norq_rmf::RMTree* tree, std::vector<NetIfInfo>* all) {
  for (CGInfo& g : groups) {
    g.members.clear();
    // The group's name stands quoted in the selection (names with a quote
    // are refused at the definition).
    std::string select = "CommGroup == \"" + g.name + "\"";
    for (NetIfInfo& i : readNetIfInfo(tree, select.c_str())) {
      all->push_back(std::move(i));
      addNetIfToCGList(groups, *all, all->size() - 1);
    }
  }
}

void traceCG(const CGInfo& group, const std::vector<NetIfInfo>& all) {
  trace_point(409, "%s", group.name.c_str());
  for (std::size_t k : group.members)
    if (k < all.size()) trace_point(410, "%s", all[k].ipAddr.c_str());
}

void removeNetIfFromCGList(std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& all, std::size_t netif) {
  if (netif >= all.size()) return;
  const NetIfInfo& i = all[netif];
  CGInfo* g = find(groups, i.commGroup);
  if (!g) return;
  auto m = std::find_if(g->members.begin(), g->members.end(),
                        [&](std::size_t k) { return all[k].nodeId == i.nodeId && all[k].name == i.name; });
  if (m != g->members.end()) g->members.erase(m);
}
int hasValidNetIfInCG(const CGInfo& group, const std::vector<NetIfInfo>& all) {
  return std::any_of(group.members.begin(), group.members.end(),
                     [&](std::size_t k) { return !(all[k].heartbeatActive & kHbExcluded); })
             ? 1
             : 0;
}

int matchNetIfToCGList(const CGInfo& group, const NetIfInfo& netif, const std::vector<NetIfInfo>& all) {
  // The interface itself is left out when its CommGroup made it a member
  // already: it is no other interface of its node in the group.
  std::vector<std::size_t> members;
  for (std::size_t k : group.members)
    if (&all[k] != &netif) members.push_back(k);
  if (members.empty()) return 0;
  if (p2p(netif)) {
    if (members.size() > 1) return -1;
    const NetIfInfo& m = all[members[0]];
    if (!p2p(m) || m.dstAddr.empty() || m.nodeId == netif.nodeId || netif.dstAddr.empty()) return -1;
    return netif.ipAddr == m.dstAddr && netif.dstAddr == m.ipAddr ? 1 : -1;
  }
  bool fits = false;
  for (std::size_t k : members) {
    const NetIfInfo& m = all[k];
    if (m.nodeId == netif.nodeId) return -1;
    if (!p2p(m) && m.subnetId == netif.subnetId) fits = true;
  }
  return fits ? 1 : 0;
}

int computeNodeIntersection(const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& all) {
  if (a.members.empty() || b.members.empty()) return -1;
  int n = 0;
  for (std::size_t x : a.members)
    for (std::size_t y : b.members)
      if (all[x].nodeId == all[y].nodeId) ++n;
  return n;
}

void checkCGsForPartition(std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& all) {
  bool seeded = false;
  for (CGInfo& g : groups) {
    if (g.members.empty() || !seeded) {
      g.flags |= kMarkProcessed;
      if (!g.members.empty()) seeded = true;
    } else {
      g.flags &= ~kMarkProcessed;
    }
  }
  for (bool progress = true; progress;) {
    progress = false;
    bool left = false;
    for (CGInfo& g : groups) {
      if (g.flags & kMarkProcessed) continue;
      bool linked = std::any_of(groups.begin(), groups.end(), [&](const CGInfo& h) {
        return (h.flags & kMarkProcessed) && !h.members.empty() && computeNodeIntersection(g, h, all) > 0;
      });
      if (linked) {
        g.flags |= kMarkProcessed;
        progress = true;
      } else {
        left = true;
      }
    }
    if (left && !progress)
      DMGException("CommunicationGroupRccp::checkCGsForPartition", __LINE__, __FILE__, 26, kMsgPartition);
  }
}

std::vector<std::size_t> getSubnetsInCG(const CGInfo& group, const std::vector<NetIfInfo>& all,
                                        std::uint64_t localNodeId, int* localIndex) {
  std::vector<std::size_t> out;
  *localIndex = -1;
  const std::vector<std::size_t>& m = group.members;
  if (m.size() == 2 && mirrored(all[m[0]], all[m[1]])) return out;
  auto take = [&](std::size_t k) {
    out.push_back(k);
    if (all[k].nodeId == localNodeId) *localIndex = static_cast<int>(out.size()) - 1;
  };
  for (std::size_t k : m)
    if (!p2p(all[k]) && std::none_of(out.begin(), out.end(), [&](std::size_t o) { return all[o].subnetId == all[k].subnetId; }))
      take(k);
  for (std::size_t k : m)
    if (p2p(all[k])) take(k);
  return out;
}

std::vector<std::string> getIPAddrsInSubnet(const CGInfo& group, const std::vector<NetIfInfo>& all, std::size_t rep,
                                            unsigned maxAddrs) {
  std::vector<std::string> out;
  if (rep >= all.size()) return out;
  if (p2p(all[rep])) {
    if (std::find(group.members.begin(), group.members.end(), rep) != group.members.end()) out.push_back(all[rep].ipAddr);
    return out;
  }
  for (std::size_t k : group.members) {
    if (out.size() >= maxAddrs) break;
    if (all[k].subnetId == all[rep].subnetId) out.push_back(all[k].ipAddr);
  }
  return out;
}

std::vector<std::string> getLclIpAddrInCG(const CGInfo& group, const std::vector<NetIfInfo>& all,
                                          std::uint64_t nodeId) {
  for (std::size_t k : group.members)
    if (all[k].nodeId == nodeId) return {all[k].ipAddr};
  return {};
}

std::pair<std::uint32_t, std::uint32_t> GetMaxSensitivityAndPeriod(const std::vector<CGInfo>& groups) {
  std::uint32_t sens = 0, period = 0, product = 0;
  for (const CGInfo& g : groups) {
    std::uint32_t p = g.sensitivity * g.period;
    if (p > product) {
      sens = g.sensitivity;
      period = g.period;
      product = p;
    }
  }
  if (chkdbglevel(8)) debugf(8, "GetMaxSensitivityAndPeriod Sens=%d Period=%d", sens, period);
  return {sens, period};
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
      vu->delResource(kObjCommunicationGroup, &g.rh, nullptr);
      ++written;
      continue;
    }
    if (code != kMarkAdd && code != kMarkChange) continue;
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
    if (code == kMarkAdd) {
      if (g.rh.header == 0) {
        int rc = makeOneResourceHandle(rmcp, classId, vu->getClusterRsrcId(), 0, 0, &g.rh);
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

}  // namespace dmg
