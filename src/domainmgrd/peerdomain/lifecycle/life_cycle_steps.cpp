// The domain's life cycle: one table of steps, and the online, the
// re-attachment after a manager restart and the offline that run it. The
// order that keeps the node safe is written here once: the topology and
// group daemons run before the classes that need them are created, and the
// classes are deleted only after the connection whose dispatch threads use
// them has gone.
//
// The topology and group subsystems get the domain's name in their own
// environment only (the control commands' and the subsystem starts'); this
// process's environment is never changed.
#include <cstring>

#include "domainmgrd/base/command_runner.h"
#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/gs_tuning.h"
#include "domainmgrd/groups/quorum_subscriber.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peerdomain/lifecycle/life_cycle_steps.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"
#include "domainmgrd/peerdomain/quorum/lone_node_watch.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "domainmgrd/subsys/tav_guard.h"
#include "domainmgrd/tiebreaker/tb_install.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

const char* const kResourceManagers = "\x01norq_rm";

std::string cluster_env(const std::string& name) { return "KZ_CLUSTER_NAME=" + name; }

// Runs `step` up to three times, again at once after an error; the third
// error passes on.
template <class F>
void three_tries(F step) {
  for (int attempt = 1;; ++attempt) {
    try {
      step();
      return;
    } catch (const std::exception& e) {
      trace_error("attempt %d: %s", attempt, e.what());
      if (attempt == 3) throw;
    }
  }
}

// The entry of a failed online or offline: the error packed as its detail.
void log_with_error(int entry, const std::exception& e) {
  cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
  unsigned char detail[kErrorDetailSize] = {};
  packErrorDetail(err, detail, sizeof detail);
  cu_rel_error_1(err);
  log_error(entry, __FILE__, __LINE__, "1", 1, detail, sizeof detail);
}

void log_with_name(int entry, const char* name) {
  char detail[80] = {};
  std::snprintf(detail, sizeof detail, "%.79s", name);
  // The entry's one detail item is the whole 80-byte name field.
  log_error(entry, __FILE__, __LINE__, "1", 2, detail, sizeof detail);
}

DaemonControl& daemon_control(const char* fn) {
  DaemonControl* dc = pDaemonControl.load();
  if (!dc) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "no daemon", -1);
  return *dc;
}

// The group daemon's responsiveness once the domain's groups are known.
void tune_group_daemon() {
  if (DomainMgrController* c = group_services().controller.load())
    tuneGroupDaemon(*c, gsTuningSource(*c->host()), DOMGR_GS_SAME_TYPE_RESPONSIVENESS, GSTuningApply::kLiveIfGroups);
}

// The group's first member leads. The provider tells a domain of a new
// leader only once it is online: a node that comes online as the first
// member tells it here, and takes over a migration the domain left under way.
void record_group_leader(PeerDomainRcp* d, DomainMgrProvider* p, norq_rmf2v::RMRmcp* r) {
  peer_grp_provider_t first{};
  if (p && p->getMemberAt(0, &first) == 0 && static_cast<std::uint32_t>(first._gs_node_number) == r->getNodeNumber())
    d->newGroupLeader(first._gs_node_number);
}

}  // namespace

// Each row: start (online, re-attach), undo (offline, and the unwinding of a
// failed online or re-attach), and what a re-attach finds already done.
// Where an online and a re-attach differ, the step takes the mode: a
// re-attach finds the daemons configured and running and the monitoring
// daemon's session fresh, and its failure leaves them running (the node
// then goes the online way); an online's failure unwinds only what it holds
// and then runs the whole offline, which also puts right what an earlier
// attempt or a failed start left behind.
std::vector<LifeStep> PeerDomainRccp::lifeSteps(DomainLife& s) {
  using M = LifeMode;
  auto daemonsRun = [&s] { return s.daemonsRun; };
  return {
      {"pending online",
       [&s](M m) {
         if (m != M::kOnline) return;
         set_status("Pending Online %s: begin", s.d->getName());
         s.d->setOpState(kOpPendingOnline);
       },
       [&s](M m) {
         if (m == M::kOnline) {
           try {
             changeDomainFile(defdomainfile(), s.rccp->getIWDomainId().c_str());
           } catch (const std::exception& e2) {
             trace_error("%s: the default domain file: %s", s.fn, e2.what());
           }
           return;
         }
         if (m != M::kOffline) return;
         set_status("Pending Offline: connecting to TAV daemon");
         bool session = s.dc->RMapiInit() == 0;
         if (session) s.dc->startCallbackThreads();
         if (s.d) {
           s.d->setOpState(kOpOffline);
           cu_flush_cached_constant_1("__ActivePeerDomain");
         }
         set_status("Offline");
         log_error(DOMAINMGR_OFFLINE_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
         // The node is offline; another instance the monitoring daemon started
         // while this one had no session serves it now, so this one ends.
         if (!session) {
           trace_error("%s: no session with the monitoring daemon: another instance serves the node", s.fn);
           norq_rmf2v::rm_end_process(0);
         }
       },
       daemonsRun},

      // The domain's tree and the hold of its versioned update, until the
      // offline (a re-attach takes the hold before it looks at the daemons).
      {"domain tree",
       [&s](M m) {
         if (m != M::kOnline) return;
         norq_version_t installed = cvtVersionToNumeric(cu_get_version_1());
         norq_version_t active = s.d->getNORQActiveVersionNum();
         if (compareNORQVersions(installed, active, 0) < 0 && !equivNORQVersions(installed, active))
           DMGException(s.fn, __LINE__, __FILE__, 32, 81);
         const std::string id = s.d->getDomainId();
         s.tree = s.rccp->getRmcp()->openClusterTree(id.c_str());
         s.vu = s.d->obtainVerUpd();
         s.rccp->online_hold_ = true;
         SubsystemControl::resetStartHistory();
       },
       [&s](M m) {
         norq_rmf2v::RMRmcp* r = s.rccp->getRmcp();
         switch (m) {
           case M::kOnline:
             if (s.tree) r->closeClusterTree(s.tree);
             s.tree = nullptr;
             break;
           case M::kReattach:
             try {
               r->setTree(r->openClusterTree("IW"));
             } catch (...) {
             }
             if (s.vu) s.d->releaseVerUpd();
             break;
           case M::kOffline:
             if (s.d && s.rccp->online_hold_) s.d->releaseVerUpd();
             s.rccp->online_hold_ = false;
             r->setTree(r->openClusterTree("IW"));
             break;
         }
       },
       daemonsRun},

      // The node's own topology and group daemons give way to the domain's,
      // which serve their clients in their place until the node goes offline.
      {"take over node daemons",
       [&s](M m) {
         if (m != M::kOnline) return;
         set_status("Pending Online %s: stopping Topology/Rudor Adururer subsystems", s.d->getName());
         SubsystemControl::stopSubsystems({"kzpeergrp", "kzpulsar"});
         SubsystemControl::takeOverNodeDaemons(s.d->getTSPort());
       },
       [](M m) {
         if (m == M::kOffline) SubsystemControl::giveBackNodeDaemons();
       },
       daemonsRun},

      {"check node id",
       [&s](M m) {
         if (m != M::kOnline) return;
         set_status("Checking the validity of NodeId");
         std::uint64_t nodeId = s.rccp->getRmcp()->getNodeId();
         if (lookupNodeNumberFromTree(nodeId, s.vu) < 0) {
           s.removeDefinition = true;
           DMGException(s.fn, __LINE__, __FILE__, 13, 119, static_cast<unsigned long long>(nodeId));
         }
       },
       nullptr, daemonsRun},

      // The daemons' node tables and the monitoring daemon's domain table
      // before any of them starts in the domain.
      {"configure topology and group daemons",
       [&s](M m) {
         if (m != M::kOnline) return;
         set_status("Pending Online %s: configuring Topology/Rudor Adururer subsystems", s.d->getName());
         writePrmNodeTables(s.d, s.vu, true);
         run_command_env(kMsgTopologyCtrl, 27,
                         {command_path("kzpulsarctrl"), "-a", "-p", std::to_string(s.d->getTSPort())},
                         {cluster_env(s.d->getName())});
         run_command_env(kMsgGroupCtrl, 41,
                         {command_path("kzpeergrpctrl"), "-a", "-p", std::to_string(s.d->getGSPort())},
                         {cluster_env(s.d->getName())});
       },
       // Also without a domain (what a manager that ended in the middle of
       // an offline left defined): the removal names no domain.
       [&s](M m) {
         if (m != M::kOffline) return;
         set_status("Pending Offline: unconfiguring PULSAR/PEERGRP");
         try {
           std::vector<std::string> env;
           if (s.d) env.push_back(cluster_env(s.d->getName()));
           run_command_env(kMsgTopologyCtrl, 27, {command_path("kzpulsarctrl"), "-d"}, env);
           run_command_env(kMsgGroupCtrl, 41, {command_path("kzpeergrpctrl"), "-d"}, env);
         } catch (const std::exception& e) {
           trace_error("%s: unconfiguring: %s", s.fn, e.what());
         }
       },
       daemonsRun},

      // An online starts and connects here in one, tried twice; the undo
      // deletes the domain's classes, which need these daemons, after the
      // next step's undo has ended the connection and with it the dispatch
      // threads that use them.
      {"start topology and group daemons",
       [&s](M m) {
         if (m != M::kOnline) return;
         SubsystemStartInfo info{s.d->getName(), s.d->getDomainId(), s.d->getNORQActiveVersion()};
         for (int attempt = 0;; ++attempt) {
           try {
             set_status("Pending Online %s: starting Topology/Rudor Adururer subsystems", s.d->getName());
             SubsystemControl::startSubsystems(&info, {"kzpulsar"});
             SubsystemControl::startSubsystems(&info, {"kzpeergrp"});
             set_status("Pending Online %s: connecting to Rudor Adururer", s.d->getName());
             int rc = -1;
             try {
               rc = s.dc->connectGS(0);
             } catch (const std::exception&) {
               if (SubsystemControl::startsCancelled()) DMGException(s.fn, __LINE__, __FILE__, 13, kMsgGoingOffline);
               // A daemon that ended meanwhile is what the administrator needs to know of.
               SubsystemControl::raiseIfEnded(&info, {"kzpeergrp", "kzpulsar"});
               throw;
             }
             if (rc != 0) throw norq_rmf::RMOperError(s.fn, __LINE__, __FILE__, "connectGS", rc);
             break;
           } catch (const std::exception& e) {
             if (attempt == 1 || SubsystemControl::startsCancelled()) throw;
             trace_error("%s: first start of the subsystems failed: %s", s.fn, e.what());
             SubsystemControl::stopSubsystems({"kzpeergrp", "kzpulsar"});
           }
         }
       },
       [&s](M m) {
         if (m == M::kOnline) return;
         if (m == M::kReattach) {
           // Every class the re-attach made goes, not only the interface
           // class: each reads the domain's tree through the versioned
           // update whose hold this unwinding gives back (the last use
           // deletes it, tree and all), so one left standing would serve
           // its requests from freed memory until an online deletes it.
           s.rccp->deleteDomainClasses();
           return;
         }
         set_status("Pending Offline: deleting RCCPs");
         s.rccp->deleteDomainClasses();
         if (s.d) s.d->freeCritRsrcOwners();
         set_status("Pending Offline: stopping Topology/Rudor Adururer subsystems");
         three_tries([] { SubsystemControl::stopSubsystems({"kzpeergrp", "kzpulsar"}); });
       },
       daemonsRun},

      // A re-attach enters here: the daemons run, the restarted manager has
      // no connection. It waits a bounded time, since it serves no request
      // until it returns and nothing could cancel it.
      {"connect to group daemon",
       [&s](M m) {
         if (m != M::kReattach) return;
         set_status("Pending Online %s: connecting to Rudor Adururer", s.d->getName());
         if (int rc = s.dc->connectGS(kReattachConnectSeconds))
           throw norq_rmf::RMOperError(s.fn, __LINE__, __FILE__, "connectGS", rc);
         s.connected = true;
         writePrmNodeTables(s.d, s.vu, true);
       },
       [&s](M m) {
         GroupServices& gs = group_services();
         if (m == M::kReattach) {
           if (s.connected)
             if (DomainMgrSubscriber* a = gs.adapterMembership.load()) try {
                 a->disableSubscribe();
               } catch (...) {
               }
           if (s.joined) try {
               if (DomainMgrProvider* p = gs.provider.load()) p->goodbyeGroup();
             } catch (...) {
             }
           if (s.connected) try {
               s.dc->disconnectGS();
             } catch (...) {
             }
           return;
         }
         if (m != M::kOffline || !s.dc->gsConnected()) return;
         if (DomainMgrProvider* p = gs.provider.load()) {
           set_status("Pending Offline: leaving DomainMgr group");
           try {
             int rc = p->goodbyeGroup();
             trace_info(1, "%s: goodbyeGroup %d", s.fn, rc);
           } catch (const std::exception& e) {
             trace_error("%s: goodbyeGroup: %s", s.fn, e.what());
           }
         }
         set_status("Pending Offline: disconnecting from Rudor Adururer");
         try {
           s.dc->disconnectGS();
         } catch (const std::exception& e) {
           trace_error("%s: disconnectGS: %s", s.fn, e.what());
         }
       },
       [&s] { return s.dc && s.dc->gsConnected(); }},

      // Outside the domain the monitoring daemon and its resource managers
      // stop, and this manager's session with it ends.
      {"stop TAV daemon",
       [&s](M m) {
         if (m != M::kOnline) return;
         set_status("Pending Online %s: stopping resource managers", s.d->getName());
         SubsystemControl::stopSubsystems({kResourceManagers});
         set_status("Pending Online %s: stopping TAV daemon", s.d->getName());
         TavGuard::arm();
         SubsystemControl::stopSubsystems({"kztav"});
         if (s.dc->isRMapiInited()) {
           set_status("Pending Online %s: cleaning up connection to TAV daemon", s.d->getName());
           if (!s.dc->getRMThreadsActive()) s.dc->startCallbackThreads();
           int rc = s.dc->RMapiTerm();
           if (rc != 0) {
             s.exitAfterFailure = true;
             throw norq_rmf::RMOperError(s.fn, __LINE__, __FILE__, "RMapiTerm() failed rc=%d. Exit and restart.", rc);
           }
           set_status("Pending Online %s: cleaning up callback threads", s.d->getName());
           s.dc->waitCallbackThreads();
         }
       },
       [](M m) {
         if (m != M::kOffline) return;
         set_status("Pending Offline: start TAV daemon");
         three_tries([] { SubsystemControl::startSubsystems(nullptr, {"kztav"}); });
         TavGuard::disarm();
       }},

      // The node's own classes go before the domain's are made.
      {"delete node classes",
       [&s](M m) {
         if (m != M::kOnline) return;
         set_status("Pending Online %s: deleting RCCPs", s.d->getName());
         s.rccp->deleteDomainClasses();
       },
       nullptr},

      // The undo also ends this manager's session with the domain's monitoring
      // daemon: once the current domain file names the node's own again.
      {"domain environment",
       [&s](M m) {
         if (m != M::kOnline) return;
         norq_rmf2v::RMRmcp* r = s.rccp->getRmcp();
         set_status("Pending Online %s: configuring DomainMgr environment", s.d->getName());
         changeDomainFile(curdomainfile(), s.d->getDomainId().c_str());
         r->setTree(s.tree);
         s.tree = nullptr;
         s.dc->refreshClusterInfo();
         pCurrentDomain = s.d;
       },
       [&s](M m) {
         if (m != M::kOffline) return;
         if (DomainMgrProvider* p = group_services().provider.load()) p->removeBcastSchedOperation();
         pCurrentDomain = nullptr;
         set_status("Pending Offline: changing current domain file.");
         changeDomainFile(curdomainfile(), s.rccp->getIWDomainId().c_str());
         if (s.dc->isRMapiInited()) {
           set_status("Pending Offline: closing connection to TAV daemon");
           if (!s.dc->getRMThreadsActive()) s.dc->startCallbackThreads();
           int rc = s.dc->RMapiTerm();
           if (rc != 0)
             throw norq_rmf::RMOperError(s.fn, __LINE__, __FILE__, "RMapiTerm() failed rc=%d. Exit and restart.", rc);
           set_status("Pending Offline: cleaning up callback threads");
           s.dc->waitCallbackThreads();
         }
         set_status("Pending Offline: configuring DomainMgr environment");
         s.dc->refreshClusterInfo();
       }},

      // A re-attach restarts the monitoring daemon only when it is not running
      // or its domain table changed.
      {"start TAV daemon",
       [&s](M m) {
         if (m == M::kOnline) {
           set_status("Pending Online %s: starting TAV daemon", s.d->getName());
           enableOnlineAutoStart();
           setTAVDomainDefn(s.vu->getTree());
           SubsystemControl::startSubsystems(nullptr, {"kztav"});
           TavGuard::disarm();
           return;
         }
         auto restartTav = [&s] {
           set_status("Pending Online %s: stopping resource managers", s.d->getName());
           SubsystemControl::stopSubsystems({kResourceManagers});
           set_status("Pending Online %s: stopping TAV daemon", s.d->getName());
           TavGuard::arm();
           SubsystemControl::stopSubsystems({"kztav"});
           set_status("Pending Online %s: starting TAV daemon", s.d->getName());
           SubsystemControl::startSubsystems(nullptr, {"kztav"});
           TavGuard::disarm();
         };
         std::vector<ssStatus> tav = SubsystemControl::getSubsystemStatus({"kztav"});
         if (tav.size() == 1 && tav[0].status != 1) restartTav();
         if (setTAVDomainDefn(s.vu->getTree()) == 1) restartTav();
         pCurrentDomain = s.d;
       },
       [](M m) {
         if (m == M::kReattach) pCurrentDomain = nullptr;
         if (m != M::kOffline) return;
         set_status("Pending Offline: stopping resource managers");
         three_tries([] { SubsystemControl::stopSubsystems({kResourceManagers}); });
         set_status("Pending Offline: stopping tav daemon");
         TavGuard::arm();
         three_tries([] { SubsystemControl::stopSubsystems({"kztav"}); });
         three_tries([] { SubsystemControl::stopSubsystems({kResourceManagers}); });
       }},

      {"connect to TAV daemon",
       [&s](M m) {
         if (m != M::kOnline) return;
         set_status("Pending Online %s: connecting to TAV daemon", s.d->getName());
         s.rccp->getRmcp()->initClusterInfo();
       },
       nullptr},

      // A re-attach takes the domain's tree once it is a member again; an
      // online opens its session with the monitoring daemon here.
      {"join domain manager group",
       [&s](M m) {
         set_status("Pending Online %s: joining DomainMgr group", s.d->getName());
         DomainMgrProvider* p = s.provider = group_services().provider.load();
         if (m == M::kReattach) {
           if (!p) throw norq_rmf::RMOperError("PeerDomainRcp::PeerDomainRcp", __LINE__, __FILE__, "joinGroup", -1);
           int rc = p->joinGroup();
           if (rc != 0) throw norq_rmf::RMOperError("PeerDomainRcp::PeerDomainRcp", __LINE__, __FILE__, "joinGroup", rc);
           s.joined = true;
           norq_rmf2v::RMRmcp* r = s.rccp->getRmcp();
           r->setTree(r->openClusterTree(s.d->getDomainId().c_str()));
           s.dc->refreshClusterInfo();
           return;
         }
         int joinRc = p ? p->joinGroup() : -1;
         // Without its session this manager serves nothing (another instance the
         // monitoring daemon started meanwhile holds it): it ends and comes back.
         if (s.dc->RMapiInit() != 0) {
           s.exitAfterFailure = true;
           throw norq_rmf::RMOperError(s.fn, __LINE__, __FILE__, "RMapiInit", -1);
         }
         if (joinRc != 0) throw norq_rmf::RMOperError(s.fn, __LINE__, __FILE__, "joinGroup", joinRc);
         s.joined = true;
       },
       // A re-attach leaves in the group daemon's step, an offline there too.
       [&s](M m) {
         if (m != M::kOnline || !s.joined) return;
         try {
           if (DomainMgrProvider* p = group_services().provider.load()) p->goodbyeGroup();
         } catch (...) {
         }
       }},

      // Deleted in the undo of "start topology and group daemons".
      {"create domain classes", [&s](M) { s.rccp->createDomainClasses(s.vu); }, nullptr},

      // What runs over the classes: the responsiveness from the groups, the
      // quorum subscription, the tie-breaker (a tie this node leads is decided
      // by it) and the timed operations.
      {"domain services",
       [&s](M m) {
         // A migration that ended while the node was away: its version becomes
         // active here too, in the domain's row with MixedVersions.
         if (m == M::kOnline)
           if (PeerNodeRccp* n = pPeerNodeRccp.load()) {
             norq_version_t committed = n->getCommittedNORQVersionNum();
             if (committed != 0 && committed != s.d->getNORQActiveVersionNum()) {
               prepNewNORQVerLcl(s.d, committed);
               if (!n->isActiveVersionChanging()) setActiveVersion(s.d, n->getCommittedNORQVersion());
             }
           }
         tune_group_daemon();
         if (s.d->getQuorumType() == 3)
           if (QuorumSubscriber* q = group_services().quorum.load()) q->enableSubscribe();
         s.tieBreaker = domainTieBreaker();
         if (!s.tieBreaker.empty()) activateTieBreaker(s.tieBreaker);
         s.d->updateOpQuorumState();
         if (m == M::kOnline) {
           s.dc->schedTimeoutOp(5);
           s.dc->startCallbackThreads();
         }
       },
       [&s](M m) {
         if (m != M::kOffline) {
           if (!s.tieBreaker.empty()) try {
               deactivateTieBreaker(s.tieBreaker);
             } catch (...) {
             }
           return;
         }
         GroupServices& gs = group_services();
         if (QuorumSubscriber* q = gs.quorum.load()) {
           q->disableSubscribe();
           q->removeOperation();
         }
         // While the group daemon still answers; the interface class no longer
         // follows the adapter membership from here on.
         if (DomainMgrSubscriber* a = gs.adapterMembership.load()) try {
             a->disableSubscribe();
           } catch (const std::exception& e) {
             trace_error("%s: adapter membership: %s", s.fn, e.what());
           }
         s.dc->unschedTimeoutOp();
         if (DomainMgrController* c = gs.controller.load()) c->unschedProcessDomainEvent();
         if (DomainMgrSubscriber* h = gs.hostMembership.load()) h->removeOperation();
         if (DomainMgrSubscriber* a = gs.adapterMembership.load()) a->removeOperation();
         // A tie-breaker that cannot be given back ends the offline as its
         // other failures do: the manager ends and comes back in the node's
         // own configuration, where it holds none.
         std::string tb = domainTieBreaker();
         if (!tb.empty()) deactivateTieBreaker(tb);
       }},

      // The offline begins here, and the node no longer comes back online
      // by itself.
      {"online",
       [&s](M m) {
         norq_rmf2v::RMRmcp* r = s.rccp->getRmcp();
         if (m == M::kReattach) {
           record_group_leader(s.d, s.provider, r);
           s.d->storeOpState(kOpOnline);
           s.rccp->online_hold_ = true;
           set_status("Online in %s", s.d->getName());
           trace_info(1, "re-attached to domain %s", s.d->getName());
           return;
         }
         record_group_leader(s.d, s.provider, r);
         s.d->setOpState(kOpOnline);
         cu_flush_cached_constant_1("__ActivePeerDomain");
         s.provider->schedBcastNodeState(1, 0);
         set_status("Online in %s", s.d->getName());
         log_with_name(DOMAINMGR_ONLINE_ST, s.d->getName());
         SubsystemControl::clearCancel();
         startLoneNodeWatch(s.rccp);
       },
       [&s](M m) {
         if (m != M::kOffline) return;
         set_status("Pending Offline: begin");
         // No harvest and no step of a migration starts on the way out.
         if (NetworkInterfaceRccp* n = pNetworkInterfaceRccp.load()) n->removeHarvestOperation();
         if (s.d) {
           s.d->setOpState(kOpPendingOffline);
           s.d->forgetGroupLeader();
           unschedPrepNewNORQVerGbl();
           s.d->unschedReEvalOpQuorumState();
           s.d->unschedOpQuorumBroadcast();
         }
         disableOnlineAutoStart();
       }},
  };
}

// ---------------------------------------------------------------- online

void PeerDomainRccp::doOnline(PeerDomainRcp* d) {
  DomainLife s;
  s.rccp = this;
  s.d = d;
  s.fn = "PeerDomainRccp::doOnline";
  s.dc = &daemon_control(s.fn);
  try {
    LifeCycle(lifeSteps(s)).bringUp(LifeMode::kOnline, 0, [&s](const std::exception& e) {
      SubsystemControl::clearCancel();
      trace_error("%s: %s", s.fn, e.what());
      log_with_error(DOMAINMGR_ONLINEFAILED_ER, e);
      s.d->unschedReEvalOpQuorumState();
    });
  } catch (const std::exception&) {
    doOffline(d);
    if (s.removeDefinition) {
      if (chkdbglevel(8)) debugf(8, "PeerDomain::doOnline is removing the peer domain definition");
      doRemoveDomainDefinition(d, {}, false);
    }
    if (s.exitAfterFailure) norq_rmf2v::rm_end_process(0);
    throw;
  }
}

// ---------------------------------------------------------------- re-attach

bool PeerDomainRccp::reattach(PeerDomainRcp* d) {
  DomainLife s;
  s.rccp = this;
  s.d = d;
  s.fn = "PeerDomainRccp::reattach";
  s.dc = pDaemonControl.load();
  if (!s.dc) return false;
  LifeCycle life(lifeSteps(s));
  try {
    // The hold "domain tree" takes in an online, given back by its undo;
    // its tree is mounted by each use, not by the hold.
    s.vu = d->obtainVerUpd();
    s.vu->getTree()->unmountTree();
    std::vector<ssStatus> st = SubsystemControl::getSubsystemStatus({"kzpulsar", "kzpeergrp"});
    s.daemonsRun = st.size() == 2 && st[0].status == 1 && st[1].status == 1;
  } catch (const std::exception& e) {
    trace_error("re-attaching to domain %s failed: %s", d->getName(), e.what());
    d->unschedReEvalOpQuorumState();
    deleteNetworkInterfaceRccp();
    pCurrentDomain = nullptr;
    try {
      getRmcp()->setTree(getRmcp()->openClusterTree("IW"));
    } catch (...) {
    }
    if (s.vu) d->releaseVerUpd();
    return false;
  }
  // Entered before the connection, the node goes the online way instead.
  std::size_t entry = life.firstUnsatisfied();
  if (entry >= life.steps().size() || std::strcmp(life.steps()[entry].name, "connect to group daemon") != 0) {
    d->releaseVerUpd();
    return false;
  }
  try {
    life.bringUp(LifeMode::kReattach, entry, [d](const std::exception& e) {
      trace_error("re-attaching to domain %s failed: %s", d->getName(), e.what());
      d->unschedReEvalOpQuorumState();
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------- offline

void PeerDomainRccp::doOffline(PeerDomainRcp* d) {
  DomainLife s;
  s.rccp = this;
  s.d = d;
  s.fn = "PeerDomainRccp::doOffline";
  try {
    s.dc = &daemon_control(s.fn);
    LifeCycle(lifeSteps(s)).tearDown();
  } catch (const std::exception& e) {
    trace_error("%s: %s", s.fn, e.what());
    log_with_error(DOMAINMGR_OFFLINEFAILED_ER, e);
    try {
      changeDomainFile(curdomainfile(), getIWDomainId().c_str());
    } catch (...) {
    }
    norq_rmf2v::rm_end_process(0);
  }
}

}  // namespace dmg
