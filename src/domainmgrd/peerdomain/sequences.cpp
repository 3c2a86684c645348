// The node's online and offline sequences and the removal of a domain's
// definition, run by the state-change thread (one at a time, the claim held
// by the caller). The topology and group subsystems get the domain's name
// in their own environment only (the control commands' and the subsystem
// starts'); this process's environment is never changed.
#include <chrono>
#include <cstring>
#include <thread>

#include "domainmgrd/base/command_runner.h"
#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/gs_tuning.h"
#include "domainmgrd/groups/quorum_subscriber.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/autostart.h"
#include "domainmgrd/peerdomain/daemon_control.h"
#include "domainmgrd/peerdomain/domain_files.h"
#include "domainmgrd/peerdomain/domain_trust.h"
#include "domainmgrd/peerdomain/local_domain.h"
#include "domainmgrd/peerdomain/lone_node_watch.h"
#include "domainmgrd/peerdomain/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/remote/domain_targets.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "domainmgrd/tiebreaker/tb_install.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

// The hex escape ends before the n, which is no hex digit. A name beginning with a digit or a
// letter from a to f would be drawn into the escape.
const char* const kResourceManagers = "\x01norq_rm";

std::string cluster_env(const std::string& name) { return "KZ_CLUSTER_NAME=" + name; }

// Runs `step` up to three times; the third error passes on.
template <class F>
void three_tries(F step) {
  // A step may run three times, so it must bear repeating after a partial failure. The pauses add
  // one second in all when each attempt fails. An exception not derived from std::exception is not
  // retried.
  for (int attempt = 1;; ++attempt) {
    try {
      step();
      return;
    } catch (const std::exception& e) {
      trace_error("attempt %d: %s", attempt, e.what());
      if (attempt == 3) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
}

// The entry carries the error's text too: an administrator reads there why
// the node did not come online (a subsystem that kept ending, and its log).
void log_with_error(int entry, const std::exception& e) {
  // The text is copied into message before it is released, and the error is packed before it is
  // released too. When the error yields no text, the exception's own words are logged.
  cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
  unsigned char detail[kErrorDetailSize] = {};
  packErrorDetail(err, detail, sizeof detail);
  char* text = nullptr;
  std::string message = cu_get_errmsg_1(err, &text) == 0 && text ? text : e.what();
  cu_rel_errmsg_1(text);
  cu_rel_error_1(err);
  log_error_message(entry, __FILE__, __LINE__, "1", 1, detail, sizeof detail, message);
}

void log_with_name(int entry, const char* name) {
  char detail[80] = {};
  // At most 79 characters of the name are kept, so the terminating zero fits. The length passed on
  // counts that zero: a name of three characters is logged with length 4.
  std::snprintf(detail, sizeof detail, "%.79s", name);
  log_error(entry, __FILE__, __LINE__, "1", 2, detail, static_cast<int>(std::strlen(detail)) + 1);
}

// Throws rather than returning null. doOnline calls it before its try block, so there the error
// goes straight to the caller with nothing to undo; doOffline calls it inside, where the error
// ends the process.
DaemonControl& daemon_control(const char* fn) {
  DaemonControl* dc = pDaemonControl.load();
  if (!dc) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "no daemon", -1);
  return *dc;
}

}  // namespace

// ---------------------------------------------------------------- online

void PeerDomainRccp::doOnline(PeerDomainRcp* d) {
  // Moves the node from its own daemons to the domain's: topology and group daemons first, then
  // the TAV daemon restarted on the domain's tree, then the group join and the resource classes. A
  // std::exception from within the try block is undone by running doOffline, and is then passed on
  // to the caller.
  const char* fn = "PeerDomainRccp::doOnline";
  DaemonControl& dc = daemon_control(fn);
  norq_rmf2v::RMRmcp* r = getRmcp();
  const std::string name = d->getName();
  set_status("Pending Online %s: begin", name.c_str());
  d->setOpState(kOpPendingOnline);
  norq_rmf::RMTree* tree = nullptr;
  norq_rmf2v::RMVerUpd* vu = nullptr;
  // These tell the handler below how far the sequence came and what it has to undo. tree is
  // non-null only while this function still has to close it.
  bool joined = false, removeDefinition = false, exitAfterFailure = false;
  std::string tieBreaker;
  try {
    norq_version_t installed = cvtVersionToNumeric(cu_get_version_1());
    norq_version_t active = d->getNORQActiveVersionNum();
    // An installed version older than the domain's active one is refused unless the two count as
    // equivalent. The check comes before a subsystem is stopped, yet its failure still goes
    // through doOffline like the others.
    if (compareNORQVersions(installed, active, 0) < 0 && !equivNORQVersions(installed, active))
      DMGException(fn, __LINE__, __FILE__, 32, 81);
    const std::string id = d->getDomainId();
    tree = r->openClusterTree(id.c_str());
    vu = d->obtainVerUpd();
    // Set only after obtainVerUpd succeeded. The hold lasts as long as the node is online, and
    // doOffline uses this flag to release it exactly when it was taken.
    online_hold_ = true;
    SubsystemControl::resetStartHistory();

    set_status("Pending Online %s: stopping Topology/Rudor Adururer subsystems", name.c_str());
    SubsystemControl::stopSubsystems({"kzpeergrp", "kzpulsar"});
    // The node's own topology and group daemons give way to the domain's,
    // which serve their clients in their place until the node goes offline.
    SubsystemControl::takeOverNodeDaemons();

    set_status("Checking the validity of NodeId");
    std::uint64_t nodeId = r->getNodeId();
    // A negative number means that the domain's tree has no entry for this node's id. The local
    // definition is then useless, and the handler removes it after the node is offline again.
    if (lookupNodeNumberFromTree(nodeId, vu) < 0) {
      removeDefinition = true;
      DMGException(fn, __LINE__, __FILE__, 13, 119, static_cast<unsigned long long>(nodeId));
    }

    set_status("Pending Online %s: configuring Topology/Rudor Adururer subsystems", name.c_str());
    // The daemons' node tables and the monitoring daemon's domain table
    // before any of them starts in the domain.
    writePrmNodeTables(d, vu, true);
    run_command_env(kMsgTopologyCtrl, 27, {command_path("kzpulsarctrl"), "-a", "-p", std::to_string(d->getTSPort())},
                    {cluster_env(name)});
    run_command_env(kMsgGroupCtrl, 41, {command_path("kzpeergrpctrl"), "-a", "-p", std::to_string(d->getGSPort())},
                    {cluster_env(name)});

    SubsystemStartInfo info{name, id, d->getNORQActiveVersion()};
    // Two attempts at most: a failure at attempt 0 stops both subsystems and starts them afresh,
    // one at attempt 1 passes on. A cancelled start is not repeated.
    for (int attempt = 0;; ++attempt) {
      try {
        set_status("Pending Online %s: starting Topology/Rudor Adururer subsystems", name.c_str());
        // Two separate calls fix the order, the topology daemon before the group daemon.
        SubsystemControl::startSubsystems(&info, {"kzpulsar"});
        SubsystemControl::startSubsystems(&info, {"kzpeergrp"});
        set_status("Pending Online %s: connecting to Rudor Adururer", name.c_str());
        int rc = -1;
        try {
          rc = dc.connectGS(0);
        } catch (const std::exception&) {
          // The most telling error wins: a cancel first, then a daemon that ended, and only then
          // the connection error itself.
          if (SubsystemControl::startsCancelled()) DMGException(fn, __LINE__, __FILE__, 13, kMsgGoingOffline);
          // A daemon that ended meanwhile is what the administrator needs to know of.
          SubsystemControl::raiseIfEnded(&info, {"kzpeergrp", "kzpulsar"});
          throw;
        }
        if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "connectGS", rc);
        break;
      } catch (const std::exception& e) {
        if (attempt == 1 || SubsystemControl::startsCancelled()) throw;
        trace_error("%s: first start of the subsystems failed: %s", fn, e.what());
        SubsystemControl::stopSubsystems({"kzpeergrp", "kzpulsar"});
      }
    }

    set_status("Pending Online %s: stopping resource managers", name.c_str());
    SubsystemControl::stopSubsystems({kResourceManagers});
    set_status("Pending Online %s: stopping TAV daemon", name.c_str());
    SubsystemControl::stopSubsystems({"kztav"});

    if (dc.isRMapiInited()) {
      set_status("Pending Online %s: cleaning up connection to TAV daemon", name.c_str());
      if (!dc.getRMThreadsActive()) dc.startCallbackThreads();
      int rc = dc.RMapiTerm();
      if (rc != 0) {
        // The handler ends the process once the cleanup is through, because a session that could
        // not be closed cannot be opened anew here.
        exitAfterFailure = true;
        throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "RMapiTerm() failed rc=%d. Exit and restart.", rc);
      }
      set_status("Pending Online %s: cleaning up callback threads", name.c_str());
      dc.waitCallbackThreads();
    }

    set_status("Pending Online %s: deleting RCCPs", name.c_str());
    // The callback threads have been waited for by now, so none of them can still be using a class
    // that is deleted here.
    deleteDomainClasses();

    set_status("Pending Online %s: configuring DomainMgr environment", name.c_str());
    changeDomainFile(curdomainfile(), id.c_str());
    r->setTree(tree);
    // The tree has been handed to r. Clearing the pointer keeps the handler from closing a tree
    // that is in use.
    tree = nullptr;
    dc.refreshClusterInfo();
    pCurrentDomain = d;

    set_status("Pending Online %s: starting TAV daemon", name.c_str());
    enableOnlineAutoStart();
    setTAVDomainDefn(vu->getTree());
    SubsystemControl::startSubsystems(nullptr, {"kztav"});

    set_status("Pending Online %s: connecting to TAV daemon", name.c_str());
    r->initClusterInfo();

    set_status("Pending Online %s: joining DomainMgr group", name.c_str());
    DomainMgrProvider* p = group_services().provider.load();
    // The join result is kept and judged only after RMapiInit, so that a missing session takes
    // precedence: if both fail, the session's error is thrown and the process ends. A missing
    // provider gives -1 and fails as a refused join does.
    int joinRc = p ? p->joinGroup() : -1;
    // Without its session this manager serves nothing (another instance the
    // monitoring daemon started meanwhile holds it): it ends and comes back.
    if (dc.RMapiInit() != 0) {
      exitAfterFailure = true;
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "RMapiInit", -1);
    }
    if (joinRc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "joinGroup", joinRc);
    joined = true;

    createDomainClasses(vu);

    if (PeerNodeRccp* n = pPeerNodeRccp.load()) {
      norq_version_t committed = n->getCommittedNORQVersionNum();
      // The version committed in the node class replaces the one in the domain resource when they
      // differ. A committed version of 0 is taken as none, and during a running version change the
      // resource is left as it is.
      if (committed != 0 && committed != d->getNORQActiveVersionNum() && !n->isActiveVersionChanging())
        d->setNORQActiveVersion(n->getCommittedNORQVersion().c_str());
    }
    if (DomainMgrController* c = group_services().controller.load())
      tuneGroupDaemon(*c, gsTuningSource(*c->host()), DOMGR_GS_SAME_TYPE_RESPONSIVENESS, GSTuningApply::kLiveIfGroups);
    if (d->getQuorumType() == 3)
      if (QuorumSubscriber* q = group_services().quorum.load()) q->enableSubscribe();
    tieBreaker = domainTieBreaker();
    // The name is stored before the activation, so the handler also deactivates a tie-breaker
    // whose activation failed halfway.
    if (!tieBreaker.empty()) activateTieBreaker(tieBreaker);

    d->updateOpQuorumState();
    dc.schedTimeoutOp(5);
    // The callback threads start only now, when the classes exist and the quorum state has been
    // worked out.
    dc.startCallbackThreads();

    peer_grp_provider_t first{};
    // p cannot be null here, since a missing provider made joinRc -1 and threw above. When the
    // first member of the group is this node, it records itself as the leader, with its id from r
    // if the node class has no resource for it yet.
    if (p->getMemberAt(0, &first) == 0 && static_cast<std::uint32_t>(first._gs_node_number) == r->getNodeNumber()) {
      PeerNodeRcp* me = pPeerNodeRccp.load() ? pPeerNodeRccp.load()->findRcpByNodeNumber(first._gs_node_number) : nullptr;
      d->setGroupLeader(first._gs_node_number, me ? me->getNodeId() : r->getNodeId());
    }

    // The state is set before the cached constant is flushed and before the broadcast, so whoever
    // reads it in answer to either finds the node online.
    d->setOpState(kOpOnline);
    cu_flush_cached_constant_1("__ActivePeerDomain");
    p->schedBcastNodeState(1, 0);
    set_status("Online in %s", name.c_str());
    log_with_name(DOMAINMGR_ONLINE_ST, name.c_str());
    SubsystemControl::clearCancel();
    startLoneNodeWatch(this);
  } catch (const std::exception& e) {
    // Cleared before doOffline, which starts subsystems itself: the cancel was meant for the
    // online sequence only.
    SubsystemControl::clearCancel();
    trace_error("%s: %s", fn, e.what());
    log_with_error(DOMAINMGR_ONLINEFAILED_ER, e);
    d->unschedReEvalOpQuorumState();
    if (!tieBreaker.empty()) try {
        deactivateTieBreaker(tieBreaker);
      } catch (...) {
      }
    if (joined) try {
        if (DomainMgrProvider* p = group_services().provider.load()) p->goodbyeGroup();
      } catch (...) {
      }
    // Still set only if the failure came before r took the tree over.
    if (tree) r->closeClusterTree(tree);
    try {
      changeDomainFile(defdomainfile(), getIWDomainId().c_str());
    } catch (const std::exception& e2) {
      trace_error("%s: the default domain file: %s", fn, e2.what());
    }
    // doOffline ends the process itself when it fails, so the lines after it count on a node that
    // went offline in an orderly way. The definition is removed only then, when nothing runs in
    // the domain any longer.
    doOffline(d);
    if (removeDefinition) {
      if (chkdbglevel(8)) debugf(8, "PeerDomain::doOnline is removing the peer domain definition");
      doRemoveDomainDefinition(d, {}, false);
    }
    if (exitAfterFailure) norq_rmf2v::rm_end_process(0);
    throw;
  }
}

// ---------------------------------------------------------------- offline

void PeerDomainRccp::doOffline(PeerDomainRcp* d) {
  // Undoes the online sequence from whatever point it reached, as doOnline also calls it after a
  // failure. d may be null: the steps that concern the domain resource are then skipped and the
  // rest still run. Steps whose failure can be borne log it and go on; another std::exception
  // reaches the handler at the end, which ends the process.
  const char* fn = "PeerDomainRccp::doOffline";
  norq_rmf2v::RMRmcp* r = getRmcp();
  try {
    DaemonControl& dc = daemon_control(fn);
    GroupServices& gs = group_services();
    set_status("Pending Offline: begin");
    if (d) {
      d->setOpState(kOpPendingOffline);
      d->unschedReEvalOpQuorumState();
      d->unschedOpQuorumBroadcast();
    }
    disableOnlineAutoStart();
    if (QuorumSubscriber* q = gs.quorum.load()) {
      q->disableSubscribe();
      q->removeOperation();
    }
    // While the group daemon still answers; the interface class no longer
    // follows the adapter membership from here on.
    if (DomainMgrSubscriber* a = gs.adapterMembership.load()) try {
        a->disableSubscribe();
      } catch (const std::exception& e) {
        trace_error("%s: adapter membership: %s", fn, e.what());
      }
    dc.unschedTimeoutOp();
    if (DomainMgrController* c = gs.controller.load()) c->unschedProcessDomainEvent();
    if (DomainMgrSubscriber* s = gs.hostMembership.load()) s->removeOperation();
    if (DomainMgrSubscriber* s = gs.adapterMembership.load()) s->removeOperation();
    std::string tb = domainTieBreaker();
    if (!tb.empty()) try {
        deactivateTieBreaker(tb);
      } catch (const std::exception& e) {
        trace_error("%s: tie-breaker %s: %s", fn, tb.c_str(), e.what());
      }

    set_status("Pending Offline: stopping resource managers");
    three_tries([] { SubsystemControl::stopSubsystems({kResourceManagers}); });
    set_status("Pending Offline: stopping tav daemon");
    three_tries([] { SubsystemControl::stopSubsystems({"kztav"}); });
    // A second stop, for a resource manager that came up while the TAV daemon was still running.
    three_tries([] { SubsystemControl::stopSubsystems({kResourceManagers}); });

    if (DomainMgrProvider* p = gs.provider.load()) p->removeBcastSchedOperation();
    pCurrentDomain = nullptr;

    set_status("Pending Offline: changing current domain file.");
    // The file names the IW domain again before the TAV daemon is restarted, just as doOnline
    // changes it before its own start of that daemon.
    changeDomainFile(curdomainfile(), getIWDomainId().c_str());

    if (dc.isRMapiInited()) {
      set_status("Pending Offline: closing connection to TAV daemon");
      if (!dc.getRMThreadsActive()) dc.startCallbackThreads();
      int rc = dc.RMapiTerm();
      if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "RMapiTerm() failed rc=%d. Exit and restart.", rc);
      set_status("Pending Offline: cleaning up callback threads");
      dc.waitCallbackThreads();
    }

    set_status("Pending Offline: configuring DomainMgr environment");
    dc.refreshClusterInfo();

    set_status("Pending Offline: start TAV daemon");
    three_tries([] { SubsystemControl::startSubsystems(nullptr, {"kztav"}); });

    // After an online attempt that failed before the group connection was made there is nothing to
    // leave or disconnect.
    if (dc.gsConnected()) {
      if (DomainMgrProvider* p = gs.provider.load()) {
        set_status("Pending Offline: leaving DomainMgr group");
        try {
          int rc = p->goodbyeGroup();
          trace_info(1, "%s: goodbyeGroup %d", fn, rc);
        } catch (const std::exception& e) {
          trace_error("%s: goodbyeGroup: %s", fn, e.what());
        }
      }
      set_status("Pending Offline: disconnecting from Rudor Adururer");
      try {
        dc.disconnectGS();
      } catch (const std::exception& e) {
        trace_error("%s: disconnectGS: %s", fn, e.what());
      }
    }

    // The dispatch threads that load and use the classes have ended with the
    // connection, the request threads and the timed operations before.
    set_status("Pending Offline: deleting RCCPs");
    deleteDomainClasses();
    if (d) d->freeCritRsrcOwners();

    set_status("Pending Offline: stopping Topology/Rudor Adururer subsystems");
    three_tries([] { SubsystemControl::stopSubsystems({"kzpeergrp", "kzpulsar"}); });

    if (d) {
      set_status("Pending Offline: unconfiguring PULSAR/PEERGRP");
      try {
        std::vector<std::string> env = {cluster_env(d->getName())};
        run_command_env(kMsgTopologyCtrl, 27, {command_path("kzpulsarctrl"), "-d"}, env);
        run_command_env(kMsgGroupCtrl, 41, {command_path("kzpeergrpctrl"), "-d"}, env);
      } catch (const std::exception& e) {
        // Only logged: the domain's daemons are stopped already, and a leftover configuration must
        // not keep the node from going offline.
        trace_error("%s: unconfiguring: %s", fn, e.what());
      }
    }
    // The node's own daemons are back once the domain's are gone.
    SubsystemControl::giveBackNodeDaemons();
    // The online sequence's hold of the domain's versioned update.
    if (d && online_hold_) d->releaseVerUpd();
    // Cleared so that a second run of this sequence does not release a hold that is no longer
    // there.
    online_hold_ = false;

    r->setTree(r->openClusterTree("IW"));

    set_status("Pending Offline: connecting to TAV daemon");
    // A missing session is remembered, not thrown. The resource is set offline and the log entry
    // written first, and the process ends only after that.
    bool session = dc.RMapiInit() == 0;
    if (session) dc.startCallbackThreads();

    if (d) {
      d->setOpState(kOpOffline);
      cu_flush_cached_constant_1("__ActivePeerDomain");
    }
    set_status("Offline");
    log_error(DOMAINMGR_OFFLINE_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
    // The node is offline; another instance the monitoring daemon started
    // while this one had no session serves it now, so this one ends.
    if (!session) {
      trace_error("%s: no session with the monitoring daemon: another instance serves the node", fn);
      norq_rmf2v::rm_end_process(0);
    }
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
    log_with_error(DOMAINMGR_OFFLINEFAILED_ER, e);
    try {
      // Repeated here because the failure may have come before the file was changed above. The
      // error does not go back to the caller: the process is ended instead of going on half
      // offline.
      changeDomainFile(curdomainfile(), getIWDomainId().c_str());
    } catch (...) {
    }
    norq_rmf2v::rm_end_process(0);
  }
}

// ---------------------------------------------------------------- removal of a definition

void PeerDomainRccp::doRemoveDomainDefinition(PeerDomainRcp* d, const std::vector<peer_grp_provider_t>& members,
                                              bool cleanOthers) {
  const char* fn = "PeerDomainRccp::doRemoveDomainDefinition";
  if (!d) return;
  // Handle and name are copied now because they are needed after deleteRcp, for the notification
  // and the remote removal.
  kz_resource_handle_t handle = *d->getResourceHandle();
  std::string name = d->getName();
  // The nodes to clean remotely: those of the configuration that were not
  // members of the daemon group when the removal came (the members remove
  // their own). Only the first member asks them, so each is asked once.
  TAVTargetVector targets(8);
  bool askOthers = false;
  if (cleanOthers) {
    std::uint32_t me = getRmcp()->getNodeNumber();
    // With nodes 3, 5 and 7 configured and 3 and 5 as members, node 3 asks node 7 and node 5 asks
    // nobody. Without members the node that runs the removal does the asking.
    askOthers = members.empty() || static_cast<std::uint32_t>(members.front()._gs_node_number) == me;
  }
  if (askOthers) try {
      norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
      try {
        std::vector<NodeInfo> nodes = getNodeList(vu->getTree());
        std::vector<NetIfInfo> ifs = readNetIfInfo(vu->getTree());
        std::uint64_t local = getRmcp()->getNodeId();
        for (const NodeInfo& n : nodes) {
          if (n.nodeId == local) continue;
          bool member = false;
          for (const peer_grp_provider_t& m : members)
            if (static_cast<int>(m._gs_node_number) == n.nodeNumber) member = true;
          if (member) continue;
          auto* t = new HarvestInfo(n.name.c_str());
          t->setNodeId(n.nodeId);
          t->hasBeenSeeded(true);
          // Addresses of bonded slaves are left out. The node's name is added last in any case, so
          // a node without a usable interface record still has something to be reached by.
          for (const NetIfInfo& i : ifs)
            if (i.nodeId == n.nodeId && !(i.heartbeatActive & kHbBondSlave)) t->addIpAddr(i.ipAddr.c_str(), mapIpAddrType(i));
          t->addIpAddr(n.name.c_str(), 0);
          targets.addTarget(t);
        }
      } catch (...) {
        d->releaseVerUpd();
        throw;
      }
      d->releaseVerUpd();
    } catch (const std::exception& e) {
      // A failure here does not stop the removal. Targets collected before it stay in the list and
      // are still asked at the end.
      trace_error("%s: the nodes to clean: %s", fn, e.what());
    }
  // From here on each step has its own try block, so that one failure does not keep the later
  // steps from removing what they can.
  try {
    cleanupDomainLocal(1, name.c_str(), handle);
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  try {
    getTable()->deleteRowByHandle(handle);
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  try {
    // Counted after the row was deleted: removing the last domain gives 0, and with no domain left
    // there is nothing to start automatically.
    if (getTable()->getRowCount() == 0) disableAutoStart();
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  d->deleteRcp();
  try {
    genDomainSecNodeFile();
  } catch (const std::exception& e) {
    trace_error("%s: the security node file: %s", fn, e.what());
  }
  try {
    if (isBoundTo()) notifyResourcesUndefined(&handle, 1);
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  if (targets.getNumTargets() > 0) try {
      // Last, so that slow or unreachable nodes cannot hold up the local removal.
      removeConfigRemoteNodes(name, handle, &targets);
    } catch (const std::exception& e) {
      trace_error("%s: remote removal: %s", fn, e.what());
    }
}

}  // namespace dmg
