// A peer domain resource's start, stop and reset, its attributes, its
// operational quorum and the names and numbers of its nodes (the class is
// peer_domain_rcp.h).
#include <cstring>

#include "domainmgrd/change/config_info.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/quorum_subscriber.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/quorum/crit_rsrc.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/node_ops.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/tiebreaker/tb_install.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

// These two stand in the place of a configuration version in the arguments for starting a node;
// online picks one of them for quorum types 2 and 3.
constexpr std::uint64_t kFetchAndForce = 0x8000000000000001ull;
constexpr std::uint64_t kDoNotFetch = 0x8000000000000002ull;
constexpr unsigned kStartNodeAddresses = 11;

// Used where an exception must not end a request at once but join the errors answered at its end.
void add_mapped(norq_rmf::RMErrorList& list, const std::exception& e) {
  cu_error_t* err = mappedError(e);
  list.addError(err);
  cu_rel_error_1(err);
}

}  // namespace

// ---------------------------------------------------------------- node names and numbers

const NodeIdMap& PeerDomainRcp::nodeMap() {
  // Builds the map on first use and keeps it until invalidateNodeNameMap. Callers hold map_mu_ and
  // must finish with the returned reference before letting go, since the invalidation destroys the
  // map. The version update is released on both paths.
  if (!map_) {
    norq_rmf2v::RMVerUpd* vu = obtainVerUpd();
    try {
      map_ = std::make_unique<NodeIdMap>(getNodeIdMap(vu->getTree(), 0, true));
    } catch (...) {
      releaseVerUpd();
      throw;
    }
    releaseVerUpd();
  }
  return *map_;
}

// While the domain is online the node resources answer, and a node unknown to them gives an empty
// name without a look at the map. Otherwise the map built from the stored configuration answers.
// Callers must be ready for an empty result.
std::string PeerDomainRcp::getNodeName(std::uint64_t nodeId) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (getOpState() == kOpOnline && c) {
    PeerNodeRcp* r = c->findRcpByNodeId(nodeId);
    return r ? r->getNodeName() : "";
  }
  std::lock_guard<std::mutex> g(map_mu_);
  const char* n = nodeMap().lookupName(nodeId);
  return n ? n : "";
}

// Gives -1 for a node the online resources do not know, unless alsoLookupSearch lets the stored
// map be asked as well. When the domain is not online the map is used whatever that flag says.
int PeerDomainRcp::getNodeNumber(std::uint64_t nodeId, int alsoLookupSearch) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  int n = -1;
  if (getOpState() == kOpOnline && c) {
    if (PeerNodeRcp* r = c->findRcpByNodeId(nodeId)) n = r->getNodeNumber();
    if (n >= 0 || !alsoLookupSearch) return n;
  }
  std::lock_guard<std::mutex> g(map_mu_);
  return nodeMap().lookupNumber(nodeId);
}

void PeerDomainRcp::invalidateNodeNameMap() {
  std::lock_guard<std::mutex> g(map_mu_);
  map_.reset();
}

// ---------------------------------------------------------------- operational quorum

void PeerDomainRcp::haltOS() {
  // No lock of the resource: a dispatch thread calls this while a request
  // may hold it for a proposal that waits for that thread.
  if (crit_release_.givenUp()) {
    trace_info(1, "domain %s: the critical resources were given up for this loss of quorum already", getName());
    return;
  }
  unsigned method = localCritRsrcMethod();
  trace_error("domain %s: no operational quorum while critical resources are active on this node (method %u)",
              getName(), method);
  CritRsrcOutcome o = CritRsrcOutcome::NoAction;
  if (!crit_release_.attempt(method, &o)) return;
  // A method without an action leaves it to a later evaluation (a method
  // raised meanwhile acts then); a failed action is tried again.
  if (o == CritRsrcOutcome::Failed) {
    trace_error("domain %s: the critical resources were not given up: again in %u seconds", getName(),
                kCritRsrcRetrySeconds);
    schedCritRsrcRetry(kCritRsrcRetrySeconds);
  }
}

void PeerDomainRcp::retryCritRsrcRelease() {
  // Time has passed since the retry was scheduled. The domain may no longer be the current one,
  // quorum may be back or the critical resources gone, and in these cases nothing may be given up.
  if (pCurrentDomain.load() != this || getOpQuorumState() != kQuorumNone || !hasCritRsrc()) return;
  haltOS();
}

// Decides the state from an override, from the reported state for quorum type 3, or from counting
// members for types 0 and 1. Of 5 nodes, 3 present give 6 > 5 and quorum, 2 give 4 < 5 and none.
// Of 4 nodes, 2 give 4 == 4, a tie that the tie breaker settles.
void PeerDomainRcp::updateOpQuorumState() {
  norq_rmf2v::lockRcp g(this);
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (!c || pCurrentDomain.load() != this) return;
  // The override wins over any count, so a re-evaluation still scheduled from an earlier tie is
  // cancelled.
  if (c->getOpQuorumOverride()) {
    setOpQuorumState(kQuorumHas);
    unschedReEvalOpQuorumState();
    return;
  }
  unsigned qt = getQuorumType();
  if (qt == 3) {
    unschedReEvalOpQuorumState();
    QuorumSubscriber* q = group_services().quorum.load();
    // Without the subscriber nothing has been reported, and the state is pending rather than lost,
    // so no critical resource is given up for it.
    unsigned s = q ? q->getReportedQuorumState() : kQuorumPending;
    setOpQuorumState(s);
    if (s == kQuorumNone && hasCritRsrc()) haltOS();
    return;
  }
  // The state is left as it is for the remaining types; there is nothing to count for them.
  if (qt != 0 && qt != 1) return;
  DomainMgrSubscriber* h = group_services().hostMembership.load();
  unsigned n = c->getNumNodes(), m = h ? h->getMemberCount() : 0;
  trace_info(1, "domain %s: quorum evaluated with %u of %u nodes", getName(), m, n);
  DomainMgrProvider* p = group_services().provider.load();
  peer_grp_provider_t leader{};
  // The leader is the node of the first member of the daemon group. It alone reserves or releases
  // the tie breaker, so the nodes of one half do not compete with each other.
  bool isLeader = p && p->getMemberAt(0, &leader) == 0 &&
                  static_cast<int>(leader._gs_node_number) == static_cast<int>(getRmcp()->getNodeNumber());
  std::string tb = c->getOpQuorumTieBreaker();
  // Doubling m avoids the rounding of n / 2, which would make 2 of 5 look like a tie.
  if (2 * m == n) {
    if (tb.empty() || !tieBreakerExists(tb)) {
      setOpQuorumState(kQuorumPending);
      return;
    }
    // Must be read before the state is set to pending in the next step; whether a broadcast is
    // needed depends on the earlier decision.
    unsigned before = getOpQuorumState();
    setOpQuorumState(kQuorumPending);
    // The other nodes of this half stay pending and wait for the result that the leader
    // broadcasts.
    if (!isLeader) return;
    // Here 0 means the tie breaker is reserved, 1 that the tie is lost and 2 that it is still
    // open. Starting from 1 and setting it again in the handler makes a failed reservation count
    // as lost.
    int r = 1;
    try {
      r = reserveTieBreaker(tb);
    } catch (...) {
      r = 1;
    }
    // A failed reservation is final while critical resources are active here or on a node of the
    // group, because they cannot wait for another try. Without them the state stays open and the
    // reservation is tried again later. The two names excluded here keep the result of
    // reserveTieBreaker as it came.
    if (r != 0 && tb != "Operator" && tb != "Fail") {
      if (hasCritRsrc() || (p && p->nodeStates().testAnyCritRsrcActiveAmongAll())) {
        r = 1;
      } else {
        int delay = tieBreakerReEvalSeconds(tb);
        // A delay of zero or less is replaced by 5 seconds, so that the evaluation is not repeated
        // without a pause.
        schedReEvalOpQuorumState(delay > 0 ? delay : 5);
        r = 2;
      }
    }
    unsigned s = r == 0 ? kQuorumHas : r == 1 ? kQuorumNone : kQuorumPending;
    // An undecided tie is told too when this half had a decision: its other
    // nodes would otherwise keep a quorum the leader no longer holds (a lost
    // reservation) while the other half takes it.
    if (s != kQuorumPending || before != kQuorumPending) schedOpQuorumBroadcast(s, 0);
  } else if (2 * m > n) {
    setOpQuorumState(kQuorumHas);
    unschedReEvalOpQuorumState();
    // With a majority the reservation is no longer needed. A failed release is ignored, since the
    // quorum rests on the count and not on the tie breaker.
    if (isLeader && tieBreakerExists(tb)) try {
        releaseTieBreaker(tb);
      } catch (...) {
      }
  } else {
    unschedReEvalOpQuorumState();
    setOpQuorumState(kQuorumNone);
    if (hasCritRsrc()) haltOS();
  }
}

void PeerDomainRcp::broadcastOpQuorumState(unsigned state) {
  const char* fn = "PeerDomainRcp::broadcastOpQuorumState";
  if (getNORQActiveVersionNum() <= kVer2_3_0_9) return;
  unsigned qt = getQuorumType();
  DomainMgrSubscriber* h = group_services().hostMembership.load();
  if ((qt == 0 || qt == 1) && getMembershipState(h) != 0) return;
  // The message body is exactly four bytes in the byte order of this host, whatever the size of
  // unsigned.
  std::uint32_t v = state;
  unsigned char b[4];
  std::memcpy(b, &v, 4);
  // Without the daemon group's provider (the control point being made or
  // ended) nothing can be sent: a failed send, which the timed broadcast
  // tries again and a class action answers.
  DomainMgrProvider* p = group_services().provider.load();
  int rc = p ? p->send_message_proposal(InformOpQuorumState, 4, b, 0) : -1;
  if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "send_message", rc);
}

// ---------------------------------------------------------------- state changes

void PeerDomainRcp::onlineNode(StateChangeThread* thread) {
  const char* fn = "PeerDomainRcp::onlineNode";
  PeerDomainRccp* c = getRccp();
  // online passes the thread it has already claimed; other callers pass null and the claim is made
  // here. Null from setStateChange means another state change is under way.
  if (!thread) {
    thread = c->setStateChange();
    if (!thread) DMGException(fn, __LINE__, __FILE__, 14, kMsgStateChangeBusy);
  }
  try {
    // The target, the state and the domain file are set before the thread starts, so that it does
    // not run with the values of an earlier change.
    thread->setTarget(1, this);
    setOpState(kOpPendingOnline);
    changeDomainFile(defdomainfile(), getDomainId().c_str());
    c->startStateChange(thread);
  } catch (...) {
    // Goes back to offline and points the domain file at the IW domain again. A failure to change
    // that file is swallowed so that the cached domain name is still flushed and the claim given
    // up. Since the claim ends here, a caller that passed a thread must not clear it once more.
    setOpState(kOpOffline);
    try {
      changeDomainFile(defdomainfile(), c->getIWDomainId().c_str());
    } catch (...) {
    }
    cu_flush_cached_constant_1("__ActivePeerDomain");
    c->clearStateChange();
    throw;
  }
}

void PeerDomainRcp::startOffline(const std::function<void(StateChangeThread*)>& setRemove) {
  const char* fn = "PeerDomainRcp::offlineNode";
  PeerDomainRccp* c = getRccp();
  // The claim comes first, so two stops cannot both change the state and the domain file.
  // setRemove runs between the claim and the start, when the thread can still be given its removal
  // data.
  StateChangeThread* t = c->setStateChange();
  if (!t) DMGException(fn, __LINE__, __FILE__, 13, kMsgStateChangeBusy);
  try {
    t->setTarget(2, this);
    setRemove(t);
    setOpState(kOpPendingOffline);
    changeDomainFile(defdomainfile(), c->getIWDomainId().c_str());
    c->startStateChange(t);
  } catch (...) {
    c->clearStateChange();
    throw;
  }
}

void PeerDomainRcp::offlineNode(bool remove, const std::vector<peer_grp_provider_t>& members) {
  startOffline([&](StateChangeThread* t) { t->setRemove(remove, members); });
}

void PeerDomainRcp::offlineNode(std::unique_ptr<TAVTargetVector> removeList) {
  // The list is captured by reference because std::function needs a copyable callable and a
  // unique_ptr cannot be copied. This holds as startOffline calls the function before it returns,
  // and calls it once.
  startOffline([&](StateChangeThread* t) { t->setRemoveList(std::move(removeList)); });
}

// Searches the other nodes for their configuration versions, starts them in parallel and finally
// hands this node to the state change thread. Errors that do not stop the start are collected and
// answered together at the end. The two early returns send their own answer and give back what
// they hold themselves.
void PeerDomainRcp::online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t*, unsigned, kz_structured_data_t* opts) {
  const char* fn = "PeerDomainRcp::online";
  norq_rmf::RMErrorList errors(8);
  PeerDomainRccp* c = getRccp();
  // What the common exit has to give back: claimed for the state change, held for the version
  // update. handedOver says that onlineNode has taken over the claim.
  bool claimed = false, held = false, handedOver = false;
  StateChangeThread* thread = nullptr;
  std::uint32_t criterion = PROPAG_END_QUORUM, limit = 0;
  unsigned t = getQuorumType(), q = t;
  try {
    std::uint32_t e0 = 0, e1 = 0, e2 = 0;
    // The criterion and the limit count only as a pair; if one of them is missing, both defaults
    // stay. Client values 0 to 2 become criterion 1 to 3.
    if (sd_u32(opts, 0, &e0) && sd_u32(opts, 1, &e1)) {
      if (e0 == 2 && getPropagation().isActive()) DMGException(fn, __LINE__, __FILE__, 13, kMsgStateChangeBusy);
      if (e0 > 2) DMGException(fn, __LINE__, __FILE__, 24, 49, static_cast<int>(e0));
      criterion = e0 + 1;
      limit = e1;
    }
    // A quorum type for this start alone. With stored type 1, a given 0 is used; with stored type
    // 3, a given 0 is accepted but 3 stays in force; with stored type 2, a given 3 is refused.
    if (sd_u32(opts, 2, &e2) && e2 != t) {
      if ((t == 0 || t == 1) && (e2 == 0 || e2 == 1)) q = e2;
      else if ((t == 2 || t == 3) && e2 == 0) q = t;
      else DMGException(fn, __LINE__, __FILE__, 24, kMsgBadQuorumType);
    }
    // A limit of zero, given or not, is replaced: 20 for quorum types 1 to 3, otherwise 120.
    if (limit == 0) limit = t >= 1 && t <= 3 ? 20 : 120;
    bool quorumless = q == 2 || q == 3;
    PeerDomainRcp* other = c->findOnlineRcp();
    if (other && other != this) DMGException(fn, __LINE__, __FILE__, 13, 20, other->getName());
    norq_rmf2v::RMVerUpd* vu = obtainVerUpd();
    held = true;
    TAVTargetVector targets(8);
    // An online domain needs no search and no state change here, so this path skips both and
    // starts just those nodes that are not up yet.
    bool startOthersOnly = getOpState() == kOpOnline && criterion != PROPAG_END_LOCAL;
    if (!startOthersOnly) {
      // A start is already searching. This request changes its criterion and limit and is answered
      // at once, without waiting for the result.
      if (getPropagation().isActive()) {
        getPropagation().updatePropagationParms(criterion, limit);
        releaseVerUpd();
        held = false;
        invalidateNodeNameMap();
        rsp->SimpleResponse(nullptr);
        return;
      }
      thread = c->setStateChange();
      if (!thread) DMGException(fn, __LINE__, __FILE__, 13, kMsgStateChangeBusy);
      claimed = true;
      cu_error_t* kept = nullptr;
      // The exception is kept instead of passed on, because the errors of the nodes still have to
      // be collected and the search may count as complete all the same.
      try {
        getPropagation().startPropagation(criterion, limit, PROPAG_OP_WAIT, 0, 1, q);
        getPropagation().waitCompletion();
      } catch (const std::exception& e) {
        kept = mappedError(e);
      }
      norq_rmf::RMErrorList found(8);
      if (kept) found.addError(kept);
      getPropagation().moveErrors(found);
      if (!getPropagation().isPropagationComplete()) {
        cu_rel_error_1(kept);
        cu_error_t* all = compositeError(found, rsp, 15, 46, fn);
        // The search can be incomplete without a single recorded error; the client must not take
        // that for success.
        if (!all) all = pkg_error(15, 46, fn);
        getPropagation().freePropagTable();
        c->clearStateChange();
        claimed = false;
        releaseVerUpd();
        held = false;
        invalidateNodeNameMap();
        rsp->SimpleResponse(all);
        cu_rel_error_1(all);
        return;
      }
      cu_rel_error_1(kept);
      // The search succeeded, but some nodes had errors. They are noted for the final answer and
      // the start goes on.
      if (found.getNumErrors()) {
        cu_error_t* all = compositeError(found, rsp, 15, 47, fn);
        errors.addError(all);
        cu_rel_error_1(all);
      }
      std::uint64_t V = vu->getCommittedVersion();
      if (!quorumless) {
        // The lock covers just the copying of ids and versions. Names are looked up after it is
        // released, as getNodeName takes a lock of its own.
        getPropagation().lock();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> newer;
        // Picks nodes whose configuration is newer than the one committed here. With V at 0x10, a
        // finished answer of 0x12 is taken, while 0x10 and 0 are not.
        for (auto& r : getPropagation().table())
          if (r->state.load() == PROPAG_DONE && !(r->flags & PROPAG_FLAG_STALE) && r->configVersion != 0 &&
              r->configVersion != PROPAG_VERSION_UNSUPPORTED && r->configVersion > V)
            newer.emplace_back(r->nodeId, r->configVersion);
        getPropagation().unlock();
        for (auto& [node, ver] : newer) {
          std::string name = getNodeName(node);
          if (name.empty()) {
            trace_info(1, "node %llx of version 0x%llx has no name here", static_cast<unsigned long long>(node),
                       static_cast<unsigned long long>(ver));
            continue;
          }
          targets.addTarget(new StartNodeOp(name.c_str(), node, this, true));
        }
      }
      getPropagation().freePropagTable();
    }
    // Start the other nodes. A failure while doing so stands under 2632-048
    // with the nodes' errors, itself first.
    cu_error_t* kept = nullptr;
    try {
      std::uint64_t V = 0;
      std::vector<NetIfInfo> ifs;
      getConfigInfo(this, &V, &ifs);
      // Where quorum is not decided by counting nodes, the version is replaced by a marker that
      // depends on whether this node has quorum now.
      if (quorumless && criterion == PROPAG_END_QUORUM) V = getOpQuorumState() == kQuorumHas ? kFetchAndForce : kDoNotFetch;
      std::uint64_t local = getRmcp()->getNodeId();
      std::vector<std::string> addrs = bldIpAddrList(ifs, local, kStartNodeAddresses);
      ValueBlock b;
      kz_structured_data_t* arg = startNodeArguments(b, getName(), *getResourceHandle(), V, addrs);
      PeerNodeRccp* nodes = pPeerNodeRccp.load();
      for (const NetIfInfo& i : ifs) {
        if (i.nodeId == local || (i.heartbeatActive & kHbBondSlave)) continue;
        // A node with several interfaces gets one target: the first interface creates it, the next
        // ones add their addresses. Nodes already added for a newer configuration are found here
        // too and receive their addresses in this loop.
        TAVTargetInfo* target = targets.getTargetByNodeId(i.nodeId);
        if (!target) {
          if (getOpState() == kOpOnline && nodes)
            if (PeerNodeRcp* r = nodes->findRcpByNodeId(i.nodeId); r && r->getOpState() == kOpOnline) continue;
          std::string name = getNodeName(i.nodeId);
          if (name.empty()) {
            trace_info(1, "node %llx has no name here: not started", static_cast<unsigned long long>(i.nodeId));
            continue;
          }
          target = new StartNodeOp(name.c_str(), i.nodeId, this, false);
          targets.addTarget(target);
        }
        target->addIpAddr(i.ipAddr.c_str(), mapIpAddrType(i));
      }
      if (targets.getNumTargets() > 0) targets.doParallelOperation(arg, "StartNodeOp");
      if (claimed) {
        // The domain may have come online in the meantime; then the claim is simply given back.
        if (getOpState() == kOpOnline) {
          c->clearStateChange();
        } else {
          // Set before the call because onlineNode clears the claim itself when it throws. Set
          // afterwards, the exit below would clear it a second time and might end a claim made by
          // another request.
          handedOver = true;
          onlineNode(thread);
        }
        claimed = false;
      }
    } catch (const std::exception& e) {
      kept = mappedError(e);
    }
    if (kept || targets.getNumErrors()) {
      norq_rmf::RMErrorList started(8);
      if (kept) started.addError(kept);
      cu_rel_error_1(kept);
      targets.moveErrors(started);
      cu_error_t* all = compositeError(started, rsp, 13, 48, fn);
      errors.addError(all);
      cu_rel_error_1(all);
    }
  } catch (const std::exception& e) {
    add_mapped(errors, e);
  }
  if (claimed && !handedOver) c->clearStateChange();
  if (held) releaseVerUpd();
  invalidateNodeNameMap();
  // One error as it is: the client gets its code and message (24 with
  // 2632-049, 13 with 2632-020, 15 with 2632-046 ...), which a composite of
  // one would replace by the composite's code and a text with no message
  // number. Several (a search that found errors, then the start's) combined
  // with no header of their own: each already has its own (2632-047,
  // 2632-048).
  cu_error_t* all = nullptr;
  if (errors.getNumErrors() == 1) {
    all = errors.getError(0);
  } else if (errors.getNumErrors() > 1) {
    const char* locale = nullptr;
    rsp->GetClientLocale(RM_LOCALE_CATEGORY, 5, &locale);
    all = errors.getCompositeError(nullptr, 13, nullptr, locale);
  }
  rsp->SimpleResponse(all);
  cu_rel_error_1(all);
}

void PeerDomainRcp::offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts, kz_structured_data_t* opts) {
  const char* fn = "PeerDomainRcp::offline";
  cu_error_t* err = nullptr;
  try {
    std::uint32_t v = 0;
    // Force needs exactly one option with the value 1; other options mean a normal stop.
    bool force = opts && opts->count == 1 && sd_u32(opts, 0, &v) && v == 1;
    if (getOpState() == kOpOnline) {
      // Without the daemon group's provider (the control point being made or
      // ended) the stop cannot be proposed: a failed send, not a call
      // through nothing.
      DomainMgrProvider* p = group_services().provider.load();
      // Only proposes the stop to the daemon group. A successful answer means the request was
      // sent, not that the domain is down.
      int rc = p ? p->send_message_proposal(force ? StopDomainRequest_Force : StopDomainRequest, 0, nullptr, 0) : -1;
      if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "send_message", rc);
    } else if (getOpState() == kOpPendingOnline) {
      // While the start is still searching, ending the search is enough. Zero means there was none
      // to stop, so the start has gone too far and the client is told that a change is under way.
      // In a state other than online and pending online the request succeeds without doing
      // anything.
      if (getPropagation().stopPropagation() == 0) DMGException(fn, __LINE__, __FILE__, 13, kMsgStateChangeBusy);
    }
  } catch (const std::exception& e) {
    err = mappedError(e);
  }
  rsp->SimpleResponse(err);
  cu_rel_error_1(err);
}

void PeerDomainRcp::reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t*) {
  // Only the state the resource reports: no daemon is stopped and no file
  // changed (the node stays in the domain's daemon group if it was in it).
  rsp->SimpleResponse(nullptr);
  setOpState(kOpPendingOffline);
  setOpState(kOpOffline);
}

// ---------------------------------------------------------------- attributes

// An id named twice is answered twice, each value in its own response.
void PeerDomainRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                       unsigned count) {
  getAttributeValuesEach(rsp, ids, count);
}

void PeerDomainRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                       unsigned count) {
  const char* fn = "PeerDomainRcp::setAttributeValues";
  norq_rmf2v::lockRcp g(this);
  // Name and the ports name the domain on every node; while it runs here a
  // change on one node would leave the others behind.
  if (getOpState() != kOpOffline) {
    // One forbidden attribute refuses the whole request. With Name and TAVPort given, Name gets
    // the error and TAVPort is answered as not processed, so nothing is written in part. TAVPort
    // alone passes this stage.
    bool refused = false;
    for (unsigned i = 0; i < count; ++i) {
      int id = values[i].rm_attribute_id;
      if (id == kPdName || id == kPdTSPort || id == kPdGSPort) {
        cu_error_t* e = pkg_error(0x10005, 19, fn, persResAttrs[id].pName, getName());
        rsp->AttributeIdResponse(id, e);
        cu_rel_error_1(e);
        refused = true;
      }
    }
    if (refused) {
      for (unsigned i = 0; i < count; ++i) {
        int id = values[i].rm_attribute_id;
        if (id == kPdName || id == kPdTSPort || id == kPdGSPort) continue;
        cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NOT_PROCESSED, fn);
        rsp->AttributeIdResponse(id, e);
        cu_rel_error_1(e);
      }
      rsp->ResponseComplete();
      return;
    }
  }
  // Each refused value is answered with its error; the others are written
  // together.
  bool accepted[kPdCount] = {};
  std::vector<rm_attribute_value> ok, notify;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = values[i].rm_attribute_id;
    cu_error_t* e = nullptr;
    // The range check must stay first, since the tests after it index arrays by id. A duplicate is
    // refused only if an earlier value for the same id was accepted.
    if (id < 0 || id >= kPdCount) e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    else if (accepted[id]) e = pkg_error(0x18004, 2, fn, persResAttrs[id].pName);
    else if (int c = checkAttr(id, false)) e = norq_rmf::RMPkgCommonError(c, fn);
    else if (persResAttrs[id].properties & 0x20) e = norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, fn);
    else if (values[i].rm_data_type != persResAttrs[id].dataType) e = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, fn);
    if (e) {
      rsp->AttributeIdResponse(id, e);
      cu_rel_error_1(e);
      continue;
    }
    accepted[id] = true;
    ok.push_back(values[i]);
    if (testNotificationFlag(id)) notify.push_back(values[i]);
  }
  bool written = false;
  if (!ok.empty()) {
    try {
      // The accepted values are written in one call. If it fails, the same error answers all of
      // them, because none can be reported as written.
      getRccp()->writeDomainAttributes(this, ok.data(), static_cast<unsigned>(ok.size()));
      written = true;
    } catch (const std::exception& ex) {
      cu_error_t* e = norq_rmf::RMMapExceptionToError(ex);
      for (const rm_attribute_value& v : ok) rsp->AttributeIdResponse(v.rm_attribute_id, e);
      cu_rel_error_1(e);
    }
  }
  // The answer is completed before monitoring clients hear of the change, and they hear nothing if
  // the write failed.
  rsp->ResponseComplete();
  if (!written) return;
  if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
  reportConfigChanged();
}

void PeerDomainRcp::reportConfigChanged() {
  if (!testMonitoringFlag(kPdrConfigChanged)) return;
  // The attribute is 1 just while it is reported and then falls back to 0, so it works as a pulse
  // and the next change can be told again.
  config_changed_ = 1;
  rm_attribute_id_t id = kPdrConfigChanged;
  reportDynAttributeValues(&id, 1, nullptr);
  config_changed_ = 0;
}

}  // namespace dmg
