// The configuration's repair and the version migration: SyncConfig
// re-harvests named nodes and runs what differs through the daemon group
// (the complete configuration goes to the offline nodes), CompleteMigration
// raises the domain's active version to the lowest installed one.
#include <cstring>
#include <memory>
#include <optional>

#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/propagation/sync_diff.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/tuning_records.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/topology/topology_update.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

void refuse(norq_rmf2v::RMActionResponse* rsp, int id, cu_error_t* err) {
  rsp->ActionErrorResponse(id, err);
  cu_rel_error_1(err);
}


}  // namespace

std::vector<NetIfInfo> diffInterfaces(std::vector<NetIfInfo>& harvested, std::vector<NetIfInfo> stored) {
  std::vector<NetIfInfo> changes;
  std::vector<bool> matched(harvested.size(), false), taken(harvested.size(), false);
  for (NetIfInfo& r : stored) {
    bool found = false;
    for (std::size_t h = 0; h < harvested.size(); ++h) {
      NetIfInfo& H = harvested[h];
      if (matched[h] || (H.heartbeatActive & kHbBondSlave) || H.name != r.name) continue;
      found = true;
      matched[h] = true;
      if (H.ipAddr != r.ipAddr) {
        NetIfInfo c = H;
        c.flags = (c.flags & ~7u) | kMarkChange;
        changes.push_back(c);
        taken[h] = true;
      }
      break;
    }
    if (!found) {
      r.flags = (r.flags & ~7u) | kMarkDelete;
      changes.push_back(r);
    }
  }
  for (std::size_t h = 0; h < harvested.size(); ++h) {
    if (matched[h] || (harvested[h].heartbeatActive & kHbBondSlave)) continue;
    NetIfInfo c = harvested[h];
    c.flags = (c.flags & ~7u) | kMarkAdd;
    changes.push_back(c);
    taken[h] = true;
  }
  std::vector<NetIfInfo> kept;
  for (std::size_t h = 0; h < harvested.size(); ++h)
    if (!taken[h]) kept.push_back(harvested[h]);
  harvested.swap(kept);
  return changes;
}

bool majorityContacted(unsigned members, unsigned enabledTargets, unsigned numNodes) {
  return members + enabledTargets >= numNodes / 2 + 1;
}

// ---------------------------------------------------------------- SyncConfig

void PeerDomainRccp::syncConfigAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::syncConfigAction";
  std::string name;
  sd_text(in, 0, &name);
  if (name.empty())
    if (PeerDomainRcp* cur = currentPeerDomain()) name = cur->getName();
  trace_info(1, "%s: domain %s", fn, name.c_str());
  std::uint32_t cont = 0, force = 0;
  std::vector<std::string> targetNodes;
  if (!in || in->count < 5 || !sd_is(in, 0, KZ_CHAR_PTR) || !sd_is(in, 1, KZ_RSRC_HANDLE_PTR) ||
      !sd_texts(in, 2, &targetNodes) || targetNodes.empty() || !sd_u32(in, 3, &cont) || !sd_u32(in, 4, &force)) {
    refuse(rsp, id, pkg_error(4, kMsgBadActionInput, fn));
    return rsp->ResponseComplete();
  }
  PeerDomainRcp* d = findRcpByName(name.c_str());
  if (!d || d != pCurrentDomain.load()) {
    refuse(rsp, id, pkg_error(6, 23, fn));
    return rsp->ResponseComplete();
  }
  // The action has this node commit a configuration on every node and push
  // it to the nodes it names: a caller the class's ACL admits is not the
  // domain's root for that, only root here or the root of one of its nodes.
  if (!callerIsMember(rsp, d)) {
    refuse(rsp, id, pkg_error(13, kMsgNotAuthorized, fn));
    return rsp->ResponseComplete();
  }
  if (d->getOpState() != kOpOnline) {
    refuse(rsp, id, pkg_error(6, kMsgNotOnline, fn));
    return rsp->ResponseComplete();
  }
  if (d->getNORQActiveVersionNum() < kVer2_3_3_0) {
    refuse(rsp, id, pkg_error(32, kMsgVersionTooLow, fn, "2.3.3.0", d->getNORQActiveVersion().c_str()));
    return rsp->ResponseComplete();
  }
  // The daemon group's first member runs it; another node sends it there.
  if (std::uint64_t gl = groupLeaderTarget(getRmcp())) {
    trace_info(1, "%s: redirected to the group leader 0x%016llx", fn, static_cast<unsigned long long>(gl));
    return rsp->RedirectResponse(gl);
  }

  try {
    PeerNodeRccp* nodes = pPeerNodeRccp.load();
    if (!nodes) DMGException(fn, __LINE__, __FILE__, 6, kMsgNotOnline);
    TAVTargetVector targets(8);
    trace_info(2, "targetNodes[%zu]:", targetNodes.size());
    for (std::size_t i = 0; i < targetNodes.size(); ++i) {
      trace_info(2, "   target[%zu] = %s", i, targetNodes[i].c_str());
      // prepTargets gives it its address; a second copy here made every
      // target a duplicate of itself.
      auto* h = new HarvestInfo(targetNodes[i].c_str());
      h->setNodeNumber(0xFFFFFFFFu);
      targets.addTarget(h);
    }
    prepTargets(&targets, static_cast<int>(cont));
    harvestRemoteNodes(HarvestInfoParms::kReharvest, name, *d->getResourceHandle(), 0, 0, 0, &targets);

    // Screen, in the set's order: harvested targets of this domain, each
    // node once.
    for (int i = 0; i < targets.getNumTargets();) {
      auto* h = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
      if (!h->hasBeenHarvested()) {
        targets.removeTargetByIndex(static_cast<unsigned>(i));
        continue;
      }
      PeerNodeRcp* n = nodes->findRcpByNodeId(h->getNodeId());
      if (!n) {
        cu_error_t* e = pkg_error(43, 113, fn, h->getHostName(), name.c_str());
        targets.addError(h->getHostName(), e);
        cu_rel_error_1(e);
        targets.removeTargetByIndex(static_cast<unsigned>(i));
        continue;
      }
      h->setNodeNumber(static_cast<std::uint32_t>(n->getNodeNumber()));
      for (int j = targets.getNumTargets() - 1; j > i; --j)
        if (targets.getTargetByIndex(static_cast<unsigned>(j))->getNodeId() == h->getNodeId())
          targets.removeTargetByIndex(static_cast<unsigned>(j));
      ++i;
    }

    // Recorded and proposed as every writer does (the lock pair), then the
    // configuration for the nodes outside the group is built; they get it
    // after the locks are gone, as they may read this node's configuration.
    std::optional<DomainChangeLocks> locks;
    locks.emplace();
    norq_rmf2v::RMVerUpd* vu = locks->lockUpdate(d);
    std::vector<NetIfInfo> changes;
    for (int i = 0; i < targets.getNumTargets(); ++i) {
      auto* h = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
      std::vector<NetIfInfo> stored = readNetIfInfo(vu->getTree(), nodeIdSelect(h->getNodeId()).c_str());
      std::vector<NetIfInfo> c = diffInterfaces(h->interfaces(), stored);
      changes.insert(changes.end(), c.begin(), c.end());
    }
    if (targets.getNumErrors() > 0 && !(cont && targets.getNumTargets() > 0)) {
      HeldError all{compositeError(targets, rsp, 21, 115, fn)};
      DMGException(fn, __LINE__, __FILE__, all.e);
    }
    bool changed = !changes.empty(), emptyDomain = false;
    std::vector<NodeInfo> list = getNodeList(vu->getTree());
    for (int i = 0; i < targets.getNumTargets(); ++i) {
      auto* h = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
      for (const NodeInfo& n : list) {
        if (n.nodeId != h->getNodeId()) continue;
        if (!h->getDomainExist()) emptyDomain = true;
        // A node that sent no key keeps the one stored: an empty key would
        // leave it trusted by no node of the domain.
        if (!h->getPublicKey().empty() && h->getPublicKey() != n.publicKey) {
          ValueBlock b;
          AttrList a(&b);
          a.binary(kPnPublicKey, h->getPublicKey().data(), h->getPublicKey().size());
          vu->chgResource(kObjPeerNode, &n.rh, a.data(), a.size(), nullptr);
          changed = true;
        }
      }
    }
    if (changed || emptyDomain) {
      DomainMgrProvider* p = group_services().provider.load();
      unsigned count = p ? p->getMemberCount() : 0;
      for (int i = 0; i < targets.getNumTargets(); ++i) {
        TAVTargetInfo* t = targets.getTargetByIndex(static_cast<unsigned>(i));
        auto* h = static_cast<HarvestInfo*>(t);
        for (unsigned k = 0; k < count; ++k) {
          peer_grp_provider_t m{};
          if (p->getMemberAt(k, &m) != 0) continue;
          if (chkdbglevel(8))
            debugf(8, "scanOnlineNodeRcpFromTargets Node GSNode=%d RcpNode=%u", m._gs_node_number, h->getNodeNumber());
          if (static_cast<std::uint32_t>(m._gs_node_number) != h->getNodeNumber()) continue;
          if (chkdbglevel(8))
            debugf(8, "scanOnlineNodeRcpFromTargets disable Node=%s %d Id=%llx", h->getName(), m._gs_node_number,
                   static_cast<unsigned long long>(h->getNodeId()));
          t->disable();
        }
      }
    }
    if (changed && !force) {
      unsigned enabled = 0;
      for (int i = 0; i < targets.getNumTargets(); ++i)
        if (targets.getTargetByIndex(static_cast<unsigned>(i))->isEnabled()) ++enabled;
      DomainMgrSubscriber* hm = group_services().hostMembership.load();
      unsigned members = hm ? hm->getMemberCount() : 0, numNodes = nodes->getNumNodes();
      trace_info(1, "SyncConfig numNodes=%u numActive=%u numRemoteNodes=%u", numNodes, members, enabled);
      if (!majorityContacted(members, enabled, numNodes)) {
        trace_info(1, "SyncConfig - fail because the number of contacted nodes is too small");
        HeldError all{compositeError(targets, rsp, 33, 114, fn)};
        DMGException(fn, __LINE__, __FILE__, all.e);
      }
    }
    if (changed || force) {
      trace_info(1, "Now perform the updateTopoloyConfig in a group");
      TopologyInput t;
      t.domainName = name;
      t.domainId = d->getDomainId();
      t.nodeNumber = getRmcp()->getNodeNumber();
      t.pulsarPort = d->getTSPort();
      NodeIdMap map = getNodeIdMap(vu->getTree(), 0, false);
      for (const auto& e : map.entries()) t.nodeNumbers[e.nodeId] = static_cast<int>(e.nodeNumber);
      t.interfaces = readNetIfInfo(vu->getTree());
      t.groups = readCGInfo(vu->getTree());
      t.tuning = getNORQParamsInfo(vu->getTree());  // the domain's own, not the defaults
      // The machines list is built for the domain's active version (-l).
      t.activeVersion = d->getNORQActiveVersion();
      t.changedInterfaces = changes;
      t.tryCombineAllCGs = true;
      updateTopologyConfig(vu, std::move(t), recordTopologyRecords(vu, getRmcp()));
      // With the quorum waived: the majority check above has this change
      // reach a majority of the nodes, the group's members and the offline
      // nodes it seeds below, also when the members alone are fewer.
      proposeDomainChange(fn, true, 1);
      // Only asked for: the next harvest re-evaluates in full. The approval of
      // this change re-evaluates at once on every node, this one too; a call
      // into the interface class from this request thread could meet a class
      // the offline sequence is deleting.
      requestReEvaluateNeworkInterfaceOpStates();
      vu->clearUpdates();
    }
    if (changed || emptyDomain) {
      unsigned char* buf = nullptr;
      unsigned len = 0;
      vu->bldChanges(nullptr, 0, &buf, &len);
      std::vector<unsigned char> config(buf, buf + len);
      std::free(buf);
      locks.reset();
      initConfigRemoteNodes(name, *d->getResourceHandle(), d->getNORQActiveVersion(), d->getMixedVersions(),
                            d->getTSPort(), d->getGSPort(), d->getTAVPort(), config, &targets, 1, d->getQuorumType());
    } else {
      trace_info(1, "%s: nothing differs, nothing done", fn);
    }
  } catch (const std::exception& e) {
    cu_error_t* err = mappedError(e);
    refuse(rsp, id, err);
  }
  rsp->ResponseComplete();
}

// ---------------------------------------------------------------- CompleteMigration

void PeerDomainRccp::completeMigrationAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::completeMigrationAction";
  auto held = std::make_unique<DomainChangeLocks>();
  DomainChangeLocks& locks = *held;
  const kz_data_type_t types[] = {KZ_UINT32, KZ_UINT32, KZ_CHAR_PTR, KZ_UINT32, KZ_CHAR_PTR};
  for (unsigned i = 0; in && i < in->count && i < 5; ++i)
    if (in->elements[i].type != static_cast<std::uint32_t>(types[i])) {
      refuse(rsp, id, pkg_error(4, kMsgBadActionInput, fn));
      return rsp->ResponseComplete();
    }
  PeerDomainRcp* d = currentPeerDomain();
  PeerNodeRccp* nodes = pPeerNodeRccp.load();
  if (!d || !nodes) {
    refuse(rsp, id, pkg_error(6, kMsgNotOnline, fn));
    return rsp->ResponseComplete();
  }
  // Ending a migration changes the domain's active version on every node:
  // as for SyncConfig, only root here or the root of one of its nodes.
  if (!callerIsMember(rsp, d)) {
    refuse(rsp, id, pkg_error(13, kMsgNotAuthorized, fn));
    return rsp->ResponseComplete();
  }
  try {
    norq_version_t lowest = 0;
    bool any = false;
    for (PeerNodeRcp* n : nodes->nodes()) {
      norq_version_t v = n->getNorqVersion();
      if (v == 0) continue;
      if (!any || v < lowest) lowest = v;
      any = true;
    }
    if (lowest < kVer2_3_0_0)
      DMGException(fn, __LINE__, __FILE__, 32, kMsgVersionTooLow, "2.3.0.0", d->getNORQActiveVersion().c_str());
    DomainMgrProvider* p = group_services().provider.load();
    if (!haveQuorum(p, 0)) DMGException(fn, __LINE__, __FILE__, 33, kMsgNoQuorum);
    if (nodes->isActiveVersionChanging()) DMGException(fn, __LINE__, __FILE__, 36, 82);
    // The daemon group's leader records it (and ends the migration once the
    // change is committed); another node sends it there. A leader this node
    // cannot name yet leaves it here, as for every other change: it still
    // goes through the group's commit, and the leader ends the migration
    // when that commit reaches it.
    if (std::uint64_t gl = groupLeaderTarget(getRmcp())) {
      trace_info(1, "%s: redirected to the group leader 0x%016llx", fn, static_cast<unsigned long long>(gl));
      return rsp->RedirectResponse(gl);
    }
    if (compareNORQVersions(lowest, d->getNORQActiveVersionNum(), 1) <= 0) DMGException(fn, __LINE__, __FILE__, 36, 83);
    // The change is recorded under the versioned update's write lock too, so
    // that no other writer carries or drops it half made.
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    ValueBlock b;
    AttrList a(&b);
    a.text(kPncCommittedNORQVersion, versionText(lowest)).u32(kPncActiveVersionChanging, 1);
    vu->chgClass(kObjPeerNode, a.data(), a.size(), nullptr);
    bool topology = false;
    if (lowest >= kVer2_3_2_0) {
      TopologyInput t;
      t.domainName = d->getName();
      t.domainId = d->getDomainId();
      t.nodeNumber = getRmcp()->getNodeNumber();
      t.pulsarPort = d->getTSPort();
      NodeIdMap map = getNodeIdMap(vu->getTree(), 0, false);
      for (const auto& e : map.entries()) t.nodeNumbers[e.nodeId] = static_cast<int>(e.nodeNumber);
      t.interfaces = readNetIfInfo(vu->getTree());
      t.groups = readCGInfo(vu->getTree());
      t.tuning = getNORQParamsInfo(vu->getTree());
      t.activeVersion = versionText(lowest);
      // The interfaces and groups the new configuration assigns go with the
      // machines list built from them.
      topology = updateTopologyConfig(vu, std::move(t), recordTopologyRecords(vu, getRmcp()));
    }
    // A machines list the new version changed goes with its topology
    // request: every running topology daemon then reads it again. Proposed
    // without, they kept the old one while the file said otherwise, and a
    // node started later (with the new list) was never taken in by them.
    proposeDomainChange(fn, topology);
    // The migration's end is proposed before the answer, so that a client
    // that reads the domain after it finds the new version active. It takes
    // the change's locks itself: these are given back first (a second take
    // on this thread would never return).
    held.reset();
    prepNewNORQVerGbl();
  } catch (const std::exception& e) {
    cu_error_t* err = mappedError(e);
    refuse(rsp, id, err);
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
