#include "domainmgrd/topology/topology_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "domainmgrd/base/command_runner.h"
#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/netif_records.h"

namespace dmg {

namespace {

bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The heartbeat order of two interfaces.
bool hb_less(const NetIfInfo& a, const NetIfInfo& b) { return cmpNetIfInfoForHB(a, b); }

bool requests_hb(const NetIfInfo& i) { return i.heartbeatActive & kHbRequested; }

void mark_change(NetIfInfo& i) {
  if ((i.flags & 7u) == 0) i.flags |= kMarkChange;
}

int find_group(const std::vector<CGInfo>& g, const std::string& name) {
  for (std::size_t k = 0; k < g.size(); ++k)
    if (g[k].name == name) return static_cast<int>(k);
  return -1;
}

// "CG" followed by decimal digits only (or nothing): an automatic name.
bool automatic_name(const std::string& n, long* number) {
  if (n.rfind("CG", 0) != 0) return false;
  std::string rest = n.substr(2);
  if (rest.find_first_not_of("0123456789") != std::string::npos) return false;
  if (number) *number = rest.empty() ? 0 : std::strtol(rest.c_str(), nullptr, 10);
  return true;
}

// The change list cleaned: a delete removes later entries of its handle; any
// other entry gives way to the last later one of its node and name.
std::vector<NetIfInfo> clean_change_list(std::vector<NetIfInfo> changes) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].deleted()) {
      for (std::size_t j = i + 1; j < changes.size();)
        if (same_handle(changes[j].rh, changes[i].rh)) changes.erase(changes.begin() + static_cast<long>(j));
        else ++j;
      continue;
    }
    for (std::size_t j = changes.size(); j-- > i + 1;)
      if (!changes[j].deleted() && changes[j].nodeId == changes[i].nodeId && changes[j].name == changes[i].name) {
        changes[i] = changes[j];
        changes.erase(changes.begin() + static_cast<long>(j));
        for (std::size_t k = i + 1; k < changes.size();)
          if (!changes[k].deleted() && changes[k].nodeId == changes[i].nodeId && changes[k].name == changes[i].name)
            changes.erase(changes.begin() + static_cast<long>(k));
          else ++k;
        break;
      }
  }
  std::stable_sort(changes.begin(), changes.end(), hb_less);
  return changes;
}

// The changes applied to the stored interfaces; which changes were used.
std::vector<bool> merge_changes(std::vector<NetIfInfo>& w, std::vector<CGInfo>& groups,
                                std::vector<NetIfInfo>& changes) {
  std::vector<bool> consumed(changes.size(), false);
  for (std::size_t wi = 0; wi < w.size(); ++wi) {
    NetIfInfo& W = w[wi];
    bool matched = false;
    for (std::size_t ci = 0; ci < changes.size(); ++ci) {
      NetIfInfo& C = changes[ci];
      if (consumed[ci] || (C.flags & kMarkProcessed) || C.nodeId != W.nodeId || C.name != W.name) continue;
      matched = true;
      if (C.deleted()) {
        if (same_handle(C.rh, W.rh)) {
          W.flags = (W.flags & ~7u) | kMarkDelete;
          consumed[ci] = true;
        }
      } else if (same_handle(C.rh, W.rh)) {
        consumed[ci] = true;
        W.flags = (W.flags & ~7u) | kMarkChange;
        if (C.flags & kMarkExplicit) {
          W.commGroup = C.commGroup;
          W.flags |= kMarkExplicit;
        } else if (C.subnetMask != W.subnetMask || C.subnetId != W.subnetId) {
          W.commGroup.clear();
        }
        W.ipAddr = C.ipAddr;
        W.subnetMask = C.subnetMask;
        W.subnetId = C.subnetId;
        W.dstAddr = C.dstAddr;
        W.deviceName = C.deviceName;
        W.heartbeatActive = C.heartbeatActive;
        W.adapterType = C.adapterType;
        W.adapterLID = C.adapterLID;
        W.adapterNetworkID = C.adapterNetworkID;
      } else {
        W.flags = kMarkDelete;
        bool inherit = requests_hb(C) && !(C.flags & kMarkExplicit) && C.ipAddr == W.ipAddr &&
                       C.subnetMask == W.subnetMask && C.subnetId == W.subnetId;
        C.commGroup = inherit ? W.commGroup : "";
        C.flags = (C.flags & ~7u) | kMarkAdd | kMarkProcessed;
      }
    }
    if (!W.deleted()) {
      if (!requests_hb(W)) {
        int g = W.commGroup.empty() ? -1 : find_group(groups, W.commGroup);
        if (g >= 0) groups[g].flags |= kMarkExplicit;
      } else if (!matched || (W.flags & kMarkExplicit)) {
        addNetIfToCGList(groups, w, wi);
      }
    }
  }
  return consumed;
}

// The stages of the computation at the detailed debug level only: each
// group with members and its member addresses, or each interface.
constexpr int kStageLevel = 8;

void trace_groups(const std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& w, const char* title) {
  if (!chkdbglevel(kStageLevel)) return;
  debugf(kStageLevel, "BEGIN DISPLAY ALLCGS (%s)", title);
  for (const CGInfo& g : groups) {
    if (g.members.empty()) continue;
    std::string members;
    for (std::size_t m : g.members)
      if (m < w.size()) members += " " + w[m].ipAddr;
    debugf(kStageLevel, "CG %s flags=%x:%s", g.name.c_str(), g.flags, members.c_str());
  }
  debugf(kStageLevel, "END DISPLAY ALLCGS (%s)", title);
}

void trace_interfaces(const std::vector<NetIfInfo>& w, const char* title) {
  if (!chkdbglevel(kStageLevel)) return;
  debugf(kStageLevel, "BEGIN DISPLAY ALLNETIFS (%s)", title);
  for (const NetIfInfo& I : w)
    debugf(kStageLevel, "NetIf Name=%s IP=%s flags=%x heartbeat=%x NodeId=0x%llx CG=%s", I.name.c_str(),
           I.ipAddr.c_str(), I.flags, I.heartbeatActive, static_cast<unsigned long long>(I.nodeId),
           I.commGroup.c_str());
  debugf(kStageLevel, "END DISPLAY ALLNETIFS (%s)", title);
}

// Leftover entries become new interfaces at the front.
void add_leftover_changes(std::vector<NetIfInfo>& w, std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& changes,
                          const std::vector<bool>& consumed) {
  std::vector<NetIfInfo> front;
  for (std::size_t ci = 0; ci < changes.size(); ++ci) {
    if (consumed[ci] || changes[ci].deleted()) continue;
    NetIfInfo C = changes[ci];
    C.flags &= ~kMarkProcessed;
    if ((C.flags & 7u) == 0) C.flags |= kMarkAdd;
    front.push_back(C);
  }
  if (!front.empty()) {
    std::size_t shift = front.size();
    for (CGInfo& g : groups)
      for (std::size_t& m : g.members) m += shift;
    w.insert(w.begin(), front.begin(), front.end());
    for (std::size_t i = 0; i < shift; ++i)
      if (requests_hb(w[i])) addNetIfToCGList(groups, w, i);
  }
}

// Screening: unusable addresses, explicit assignments checked.
void screen_interfaces(std::vector<NetIfInfo>& w, std::vector<CGInfo>& groups) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    NetIfInfo& I = w[i];
    if (I.ipAddr == "0.0.0.0") {
      I.heartbeatActive |= kHbExcluded;
      I.flags |= kMarkProcessed;
      continue;
    }
    if (I.marked(kMarkChange) && !(I.flags & kMarkExplicit) && requests_hb(I) && !(I.heartbeatActive & kHbBondSlave) &&
        !I.commGroup.empty()) {
      if (!existCommGroupInCGList(groups, I.commGroup.c_str())) {
        I.commGroup.clear();
      } else {
        const CGInfo& g = groups[static_cast<std::size_t>(find_group(groups, I.commGroup))];
        if (!g.members.empty() && matchNetIfToCGList(g, I, w) != 1) I.commGroup.clear();
        else addNetIfToCGList(groups, w, i);
      }
    }
    // An interface left here without a group keeps its place: the grouping
    // sorts the list again before it looks at any, and the duplicate check
    // treats both of a pair alike, so a move to the front would change
    // nothing that is written.
    if (!I.commGroup.empty() && chkdbglevel(kStageLevel))
      debugf(kStageLevel, "No change for heartbeat is made: Name=%s IP=%s NodeId=0x%llx, flags=%x, heartbeat=%x",
             I.name.c_str(), I.ipAddr.c_str(), static_cast<unsigned long long>(I.nodeId), I.flags,
             I.heartbeatActive);
  }
}

// Duplicate addresses are excluded from heartbeating; a unique one is
// included again.
void exclude_duplicate_addresses(std::vector<NetIfInfo>& w) {
  for (std::size_t a = 0; a < w.size(); ++a) {
    NetIfInfo& A = w[a];
    if (A.deleted() || (A.heartbeatActive & kHbBondSlave)) continue;
    if (A.flags & kMarkProcessed) {
      A.flags &= ~kMarkProcessed;
      continue;
    }
    bool dup = false;
    for (std::size_t b = a + 1; b < w.size(); ++b) {
      NetIfInfo& B = w[b];
      if (B.deleted() || (B.heartbeatActive & kHbBondSlave) || B.ipAddr != A.ipAddr) continue;
      B.heartbeatActive |= kHbExcluded;
      mark_change(B);
      B.flags |= kMarkProcessed;
      dup = true;
    }
    if (dup) {
      if (!(A.heartbeatActive & kHbExcluded)) mark_change(A);
      A.heartbeatActive |= kHbExcluded;
    } else if (A.heartbeatActive & kHbExcluded) {
      mark_change(A);
      A.heartbeatActive &= ~kHbExcluded;
    }
  }
  for (NetIfInfo& I : w) I.flags &= ~kMarkProcessed;
}

// The working list in heartbeat order again; the groups' members follow
// their interfaces.
void resort_interfaces(std::vector<NetIfInfo>& w, std::vector<CGInfo>& groups) {
  std::vector<std::size_t> order(w.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return hb_less(w[a], w[b]); });
  std::vector<std::size_t> at(w.size());
  std::vector<NetIfInfo> sorted;
  sorted.reserve(w.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    at[order[i]] = i;
    sorted.push_back(std::move(w[order[i]]));
  }
  w = std::move(sorted);
  for (CGInfo& g : groups)
    for (std::size_t& m : g.members) m = at[m];
}

// Interface `i` to the front of the working list (the ones before it move up
// one place); the groups' members follow.
void move_to_front(std::vector<NetIfInfo>& w, std::vector<CGInfo>& groups, std::size_t i) {
  if (i == 0) return;
  std::rotate(w.begin(), w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 1);
  for (CGInfo& g : groups)
    for (std::size_t& m : g.members) m = m == i ? 0 : m < i ? m + 1 : m;
}

// Group assignment, new groups made where none fits. An interface that fits
// no group goes to the front of the list, so the next pass looks at the
// latest of them first; the first of a pass gets the pass's new group.
void assign_groups(std::vector<NetIfInfo>& w, std::vector<CGInfo>& groups) {
  resort_interfaces(w, groups);
  std::size_t search_from = 0;
  // Passes until one changes nothing: that comes, as every pass that changes
  // something gives an interface a group for good or takes one from an
  // excluded interface, which none gives back.
  for (;;) {
    bool changed = false;
    int remembered = -1;
    for (std::size_t i = 0; i < w.size(); ++i) {
      NetIfInfo& I = w[i];
      if (I.heartbeatActive & kHbExcluded) {
        if (!I.commGroup.empty()) {
          // A deleted interface is no member (its replacement of the same
          // node and name may be).
          if (!I.deleted()) removeNetIfFromCGList(groups, w, i);
          I.commGroup.clear();
          mark_change(I);
          changed = true;
        }
        continue;
      }
      if (I.deleted() || !requests_hb(I) || !I.commGroup.empty() || (I.heartbeatActive & (kHbBondSlave | kHbNoAuto)) ||
          I.ipAddr.empty())
        continue;
      bool placed = false;
      for (std::size_t g = search_from; g < groups.size(); ++g)
        if (matchNetIfToCGList(groups[g], I, w) == 1) {
          I.commGroup = groups[g].name;
          mark_change(I);
          addNetIfToCGList(groups, w, i);
          placed = changed = true;
          break;
        }
      if (!placed) {
        // The walk goes on with the interface after this one, whose place
        // the move leaves as it was.
        move_to_front(w, groups, i);
        if (remembered >= 0) ++remembered;
        else remembered = 0;
      }
    }
    if (remembered >= 0) {
      long top = 0;
      for (const CGInfo& g : groups) {
        long n = 0;
        if (automatic_name(g.name, &n) && g.name.size() > 2 && n > top) top = n;
      }
      CGInfo g;
      g.name = "CG" + std::to_string(top + 1);
      g.flags = kMarkAdd;
      groups.push_back(g);
      NetIfInfo& I = w[static_cast<std::size_t>(remembered)];
      I.commGroup = groups.back().name;
      mark_change(I);
      addNetIfToCGList(groups, w, static_cast<std::size_t>(remembered));
      search_from = groups.size() - 1;
      changed = true;
    }
    if (!changed) break;
  }
}

// Fold groups whose nodes are disjoint but that reach each other (groups
// from `from` on).
void fold_groups(std::vector<NetIfInfo>& w, std::vector<CGInfo>& groups, std::size_t from,
                 const std::function<bool(const CGInfo&, const CGInfo&, const std::vector<NetIfInfo>&)>& connected) {
  for (std::size_t a = from; a < groups.size();) {
    bool folded = false;
    for (std::size_t b = 0; b < a && !folded; ++b) {
      if (computeNodeIntersection(groups[a], groups[b], w) != 0) continue;
      if (!connected || !connected(groups[a], groups[b], w)) continue;
      for (std::size_t m : groups[a].members) {
        w[m].commGroup = groups[b].name;
        addNetIfToCGList(groups, w, m);
        if (!w[m].deleted()) mark_change(w[m]);
      }
      groups.erase(groups.begin() + static_cast<long>(a));
      folded = true;
    }
    if (!folded) ++a;
  }
}

// Changed groups.
void apply_group_changes(std::vector<CGInfo>& groups, const std::vector<CGInfo>& changed) {
  for (const CGInfo& c : changed) {
    int g = find_group(groups, c.name);
    if (g < 0) {
      groups.push_back(c);
      groups.back().members.clear();
      continue;
    }
    CGInfo& G = groups[static_cast<std::size_t>(g)];
    if ((c.flags & 7u) == kMarkDelete) {
      G.flags = kMarkDelete;
    } else {
      G.flags = (G.flags & ~7u) | kMarkChange;
      G.sensitivity = c.sensitivity;
      G.period = c.period;
      G.useBroadcast = c.useBroadcast;
      G.useSourceRouting = c.useSourceRouting;
      G.nimPath = c.nimPath;
      G.nimParameters = c.nimParameters;
      G.priority = c.priority;
    }
  }
}

// Empty automatic groups go.
void drop_empty_automatic_groups(std::vector<CGInfo>& groups) {
  for (std::size_t g = 0; g < groups.size();) {
    CGInfo& G = groups[g];
    if (!(G.flags & kMarkExplicit) && (G.flags & 7u) != kMarkDelete && G.members.empty() &&
        automatic_name(G.name, nullptr)) {
      if ((G.flags & 7u) == kMarkAdd) {
        groups.erase(groups.begin() + static_cast<long>(g));
        continue;
      }
      G.flags |= kMarkDelete;
    }
    ++g;
  }
}

// The resources with a mark of 1, 2 or 4.
unsigned count_changes(const std::vector<NetIfInfo>& w, const std::vector<CGInfo>& groups) {
  unsigned n = 0;
  for (const NetIfInfo& I : w)
    if ((I.flags & 7u) == 1 || (I.flags & 7u) == 2 || (I.flags & 7u) == 4) ++n;
  for (const CGInfo& G : groups)
    if ((G.flags & 7u) == 1 || (G.flags & 7u) == 2 || (G.flags & 7u) == 4) ++n;
  return n;
}

std::string cluster_info(const TopologyInput& in) {
  std::ostringstream c;
  c << "CLUSTER_NAME " << in.domainName << "\nCLUSTER_ID " << in.domainId << "\nNODE_NUMBER " << in.nodeNumber << "\n";
  return c.str();
}

std::string pulsar_info(const TopologyInput& in) {
  std::ostringstream p;
  p << "REALM CLUSTER\nENVIRONMENT hwcfg\nPORT " << in.pulsarPort << "\nFIXED_PRI " << in.tuning.tsFixedPriority
    << "\nPIN";
  if (in.tuning.tsPinnedRegions == 0) p << " DEFAULT";
  if (in.tuning.tsPinnedRegions & 1) p << " TEXT";
  if (in.tuning.tsPinnedRegions & 2) p << " DATA";
  if (in.tuning.tsPinnedRegions & 4) p << " STACK";
  p << "\nLOGFILELEN " << in.tuning.tsLogSize << "\n";
  return p.str();
}

std::string topology_info(const std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& w,
                          const std::map<std::uint64_t, int>& nodeNumbers) {
  std::vector<const CGInfo*> order;
  for (const CGInfo& G : groups) order.push_back(&G);
  std::stable_sort(order.begin(), order.end(), [](const CGInfo* a, const CGInfo* b) {
    return a->priority != b->priority ? a->priority < b->priority : a->name < b->name;
  });
  std::ostringstream t;
  for (const CGInfo* G : order) {
    if ((G->flags & 7u) == kMarkDelete) continue;
    if (!hasValidNetIfInCG(*G, w)) continue;
    // A group without a module path of its own runs the topology daemon's
    // default module of the installed tree; a tree a test moved
    // (KZ_TAV_INSTALL_DIR) has it elsewhere, and the path says where.
    std::string nim = G->nimPath;
    if (nim.empty() && test_setting("KZ_TAV_INSTALL_DIR")) nim = command_path("ipnetmon");
    t << "NETWORK_NAME " << G->name << "\nNETWORK_TYPE mixed\nNETWORK_FREQ " << G->period << "\nNETWORK_SENS "
      << G->sensitivity << "\nNETWORK_SRC_ROUTING " << G->useSourceRouting << "\nNETWORK_BCAST " << G->useBroadcast
      << "\nNETWORK_NIM_EXEC " << nim << "\nNETWORK_NIM_PAR " << G->nimParameters << "\n";
    for (std::size_t m : G->members) {
      const NetIfInfo& I = w[m];
      auto nn = nodeNumbers.find(I.nodeId);
      if ((I.heartbeatActive & kHbExcluded) || I.deleted() || nn == nodeNumbers.end() || nn->second < 0) continue;
      t << "ADAPTER " << I.ipAddr << " " << I.name << " " << nn->second << " " << G->name << "\n";
    }
  }
  return t.str();
}

}  // namespace

TopologyResult compute_topology(TopologyInput in) {
  std::vector<NetIfInfo>& w = in.interfaces;
  std::vector<CGInfo>& groups = in.groups;
  for (CGInfo& g : groups) g.members.clear();
  std::stable_sort(w.begin(), w.end(), hb_less);
  trace_interfaces(w, "BMM - ALL NETIFS");
  std::vector<NetIfInfo> changes = clean_change_list(std::move(in.changedInterfaces));
  trace_interfaces(changes, "BMM - All CHGLIST");
  std::vector<bool> consumed = merge_changes(w, groups, changes);
  trace_interfaces(changes, "BMM - All POST CHGLIST");
  add_leftover_changes(w, groups, changes, consumed);
  trace_interfaces(w, "BMM - AFTER LEFTOVER");
  trace_groups(groups, w, "BMM - ALL CG LIST");
  screen_interfaces(w, groups);
  exclude_duplicate_addresses(w);
  std::size_t first_new = groups.size();
  assign_groups(w, groups);
  trace_groups(groups, w, "BMM - ASSIGN CG");
  fold_groups(w, groups, in.tryCombineAllCGs ? 0 : first_new, in.connected);
  trace_groups(groups, w, "BMM - COMBINE CG");
  checkCGsForPartition(groups, w);
  trace_groups(groups, w, "BMM - CHECK PARTITION CG");
  apply_group_changes(groups, in.changedGroups);
  drop_empty_automatic_groups(groups);
  trace_groups(groups, w, "BMM - FINAL CGS");

  TopologyResult r;
  r.changes = count_changes(w, groups);
  if (r.changes == 0 && in.stopIfNotChanged) {
    trace_info(1, "updateTopology::Nothing is updated.. No need to perform a protocol");
    r.interfaces = std::move(w);
    r.groups = std::move(groups);
    return r;
  }

  r.clusterInfo = cluster_info(in);
  r.pulsarInfo = pulsar_info(in);
  r.topologyInfo = topology_info(groups, w, in.nodeNumbers);
  r.written = true;
  r.interfaces = std::move(w);
  r.groups = std::move(groups);
  return r;
}

void write_input_files(const TopologyResult& r, const std::string& cfgDir) {
  // Each file is written whole through a rename (the topology daemon reads
  // them at any time); its errors name the calls its format's writer names,
  // the rename, which that writer has not, apart.
  const std::string cluster = cfgDir + "/cluster.info";
  const std::string clusterOpen = "fopen(" + cluster + ")";
  FileWriteNames names{"PeerDomainRccp::updateTopologyConfig", clusterOpen.c_str(), "fclose", "fclose", "fclose",
                       "rename"};
  write_file_replace(cluster, r.clusterInfo, 0644, names);
  names.open = "fopen";
  write_file_replace(cfgDir + "/pulsar.info", r.pulsarInfo, 0644, names);
  write_file_replace(cfgDir + "/topology.info", r.topologyInfo, 0644, names);
}

void build_machine_list(const std::string& program, const std::string& cfgDir, const std::string& activeVersion) {
  std::vector<std::string> argv = {program,
                                   "-b",
                                   "-i",
                                   cfgDir + "/pulsar.info",
                                   "-c",
                                   cfgDir + "/cluster.info",
                                   "-t",
                                   cfgDir + "/topology.info",
                                   "-m",
                                   cfgDir + "/machine.new"};
  if (!activeVersion.empty()) {
    argv.push_back("-l");
    argv.push_back(activeVersion);
  }
  run_command(kMsgBuildMachines, 27, argv);
}

}  // namespace dmg
