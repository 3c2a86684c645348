// What the group-services objects (controller, daemon-group provider,
// subscribers) and the change pipeline need of the layers above them: the
// control point's shared schedule and identity, the domain the node serves (the
// current domain: online or coming online; none otherwise) and the domain's
// other classes (none while offline). The daemon implements it; the objects
// below never include the classes' headers.
//
// Calls marked "throws" raise the framework's or the domain manager's
// exceptions.
//
// Threads (src/domainmgrd/README.md, "Threads"): each group below names its
// callers in brackets, and a function's own brackets replace its group's:
//   [dispatch]      the three dispatch threads (group-services callbacks)
//   [request]       the request threads
//   [schedule]      the shared schedule's thread
//   [state change]  the online and offline sequences' thread
//   [main]          the start-up's re-attach, before any request is served
//   [joiner]        whoever joins the daemon group, holding the controller's
//                   lock: the state change, main, the schedule (the rejoin of
//                   "timeoutRMgrApiConn") and the test control channel
//   [quorum subscription]  the quorum subscriber's subscribe and unsubscribe:
//                   the state change, main and the schedule ("QuorumSubscribe")
//   [harvest]       the interface harvest, holding its own locks: the
//                   schedule ("Harvest"), a request (a refresh, the Harvest
//                   and host actions) and the thread that makes the interface
//                   class (state change, main; a request outside a domain)
// The quorum schedule calls nothing here but exitAndRestart (below).
// Locks: no function takes the control lock, the update's write lock or the
// controller's lock. A caller holds what its tag says and what the function's
// comment names, nothing more; "never blocks": atomics, or a short mutex of
// the implementation, only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "platform/kz_gscl/gs_provider.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class DomainMgrController;

class GroupHost {
 public:
  virtual ~GroupHost() = default;

  // ---- control point: [any], never block, null or 0 before the control
  // point exists
  // Callers may hold their timed operation's own mutex around the add or
  // remove they make with it.
  virtual norq_rmf2v::RMSchedule* scheduler() = 0;
  // The joiner holds the controller's lock; a vote's rejection the
  // provider's error mutex.
  virtual int localNodeNumber() = 0;
  virtual std::uint64_t localNodeId() = 0;
  // [joiner; a proposer (request, schedule) under the controller's lock]
  virtual bool tavConnected() = 0;

  // ---- the current domain: [dispatch]; the plain getters never block
  // [dispatch, schedule, joiner, quorum subscription]
  virtual bool hasCurrentDomain() = 0;
  // tav_opstate_t of the current domain; 2 (offline) without one.
  virtual int currentOpState() = 0;
  // [any]
  virtual std::string currentDomainName() = 0;
  // The committed configuration version (throws); a join's vote, which reads
  // it from the domain's registry tree.
  virtual unsigned long long currentConfigVersion() = 0;
  // One use of the domain's versioned update (throws); released by releaseVerUpd.
  // [a proposer (request, schedule) under the controller's lock, and for an
  // update the control lock and the update's write lock; dispatch under the
  // held-update mutex]; takes the domain resource's mutex briefly and mounts
  // its tree.
  virtual norq_rmf2v::RMVerUpd* obtainVerUpd() = 0;
  virtual void releaseVerUpd() = 0;
  // [dispatch, joiner]
  virtual bool currentHasCritRsrc() = 0;
  // The active product version, packed (one byte per field, first in the top byte).
  // [schedule] ("broadcastNodeState")
  virtual norq_version_t currentActiveVersion() = 0;
  virtual unsigned currentQuorumType() = 0;
  // The name of the outside quorum group the current domain follows ("" none).
  // [quorum subscription]
  virtual std::string currentQuorumGroupName() = 0;
  // Asks the classes that coordinate with stops and removals (mode 0 stop
  // domain, 1 stop node, 2 remove domain); 1 approves (throws).
  // A vote: blocks until every coordinating class's manager has answered its
  // action through the monitoring daemon.
  virtual int configCoordinationAction(int isProposer, unsigned mode, const char* targetNode) = 0;
  // Starts taking the node offline (removeDomain: also remove the definition
  // on `members`); returns at once.
  // An approved stop or removal: claims the state change under the domain
  // class's lock, taken briefly (throws when one is under way).
  virtual void offlineNode(int removeDomain, const std::vector<peer_grp_provider_t>& members) = 0;
  // A membership approval; re-evaluates the quorum as updateOpQuorumState
  // does and, leading a migration, schedules its next step.
  virtual void newGroupLeader(int nodeNumber) = 0;
  // An approved quorum broadcast; reports the state to the monitoring daemon.
  virtual void setOpQuorumState(unsigned state) = 0;
  // A loss of quorum or of the group daemon; holds no resource lock (a
  // request may hold one while it waits for this thread), and the method it
  // runs may restart the machine or recycle as exitAndRestart does.
  virtual void haltOS() = 0;
  // Configuration quorum of the group (false without the node class).
  // [dispatch (an update's vote), request (a change's checks, redirects), harvest]
  virtual bool haveQuorum(norq_gscl_V1::GSClient* group, int allowHalf) = 0;
  // The host-membership group's size against the domain's nodes: 1 majority,
  // 0 exactly half, -1 otherwise or without the node class.
  virtual int hostMembershipState() = 0;
  // [dispatch (membership and quorum notices), quorum subscription]; takes
  // the domain resource's lock (may wait for it); leading a tie, reserves the
  // tie-breaker (blocks on its device module); without quorum acts as haltOS.
  virtual void updateOpQuorumState() = 0;
  // Whether this node's domain class is in a state change.
  virtual bool isBeingStateChanged() = 0;
  // A timed job's hold on the domain class: true (the class lock held until
  // resumeStateChange) unless the class is locked or in a state change;
  // never waits. True without the class.
  // [schedule ("Harvest"), request (a refresh of the interface class)],
  // under the harvest's schedule lock; resumeStateChange on the same thread.
  virtual bool suspendStateChange() = 0;
  virtual void resumeStateChange() = 0;
  // Whether a change of the domain's active product version is under way
  // (true without the node class: nothing may rely on the version then).
  // [harvest], under its execution lock (a timed one also under the domain
  // class's lock).
  virtual bool activeVersionChanging() = 0;
  // Whether switch-adapter support is active: the domain's committed product
  // version (the installed one in no domain) above 2.3.0.255.
  // [harvest, request (the host action)]
  virtual bool switchAdapterActive() = 0;
  // Leaves the daemon (never returns): the online marker goes, rudor adururer
  // is stopped when `stopGroupServices` (the monitoring daemon first, as
  // stopMonitoringDaemon does), the error-log entry is written when not -1
  // with the caller's source position, and the process exits with
  // `exitCode`. The position comes from the builtins: std::source_location
  // is missing under clang 14 with this libstdc++ (the fuzzing build).
  // [dispatch, schedule ("ProcessDomainEvent"), joiner; and any thread whose
  // critical-resource method 6 recycles the cluster software, the quorum
  // schedule included], whatever it holds; waits for the daemons to stop.
  [[noreturn]] virtual void exitAndRestart(int exitCode, int errlogEntry, const void* detail, int detailLength,
                                           int stopGroupServices, const char* whereFile = __builtin_FILE(),
                                           int whereLine = __builtin_LINE()) = 0;
  // Before this manager makes the group daemon end (a dissolve, the stop of
  // exitAndRestart): the monitoring daemon, which would leave on its own when
  // its group daemon goes, is stopped through the controller, and the guard
  // starts it again once this manager has ended; without a guard it is left
  // to the controller, as it was. Never raises (traced).
  // [schedule ("ProcessDomainEvent"), and exitAndRestart's callers]; waits
  // for the daemon to stop.
  virtual void stopMonitoringDaemon() = 0;

  // ---- the domain's other classes (each does nothing without its class):
  // [dispatch]; the lookups and reports never block
  // [any]
  virtual bool nodeClassExists() = 0;
  virtual bool interfaceClassExists() = 0;
  virtual bool commGroupClassExists() = 0;
  // The node resource of a number recomputes its OpState; false when none.
  // [dispatch; request (the monitoring daemon back) and schedule
  // ("timeoutRMgrApiConn") through the connection's state]; takes the node
  // resource's lock (may wait for it).
  virtual bool nodeUpdateOpState(int nodeNumber) = 0;
  virtual void nodeCritRsrcChanged(int nodeNumber, int active) = 0;
  // The node name of a node id, "" when unknown.
  virtual std::string nodeNameById(std::uint64_t nodeId) = 0;
  // The node id of a node number, 0 when unknown.
  // [request] (a redirect to the group leader)
  virtual std::uint64_t nodeIdByNumber(int nodeNumber) = 0;
  // Whether the node can serve its own resources: its manager in the daemon
  // group and its monitoring daemon connected (false when unknown).
  // [request] (a redirect of an interface's monitoring)
  virtual bool nodeAvailable(std::uint64_t nodeId) = 0;
  // Schedules the node information job ("UpdNodeVersion").
  virtual void retryPubKeyDetection() = 0;
  // The monitoring daemon's domain table for the pending node changes of one
  // kind (DI_TABLE_ADD 2, DELETE 4, MODIFY 8) (throws).
  // A commit, under the held-update mutex; blocks on the monitoring daemon's
  // transactions (each retried 100 ms apart, kTavTableTries times at most).
  virtual void applyNodeChanges(int op) = 0;
  // A commit or abort, under the held-update mutex.
  virtual void freeNodeChanges() = 0;
  // After a commit: the security node file written again, and with
  // `nodesChanged` the other files that follow the domain's nodes.
  // Under the held-update mutex; writes files, waiting up to about two
  // seconds for each of the trusted host list's locks.
  virtual void genSecNodeFile(bool nodesChanged) = 0;

  // ---- a change of the domain's configuration on this node: the steps of
  // the change's protocol (change/domain_change.h), from the apply to the
  // commit or abort, one protocol at a time
  // [dispatch], holding none of the daemon's locks (a proposer on this node
  // holds the control lock and the update's write lock while it waits for
  // them); the steps take the held-update mutex, and apply, commit and abort
  // also the update's apply lock, under which the classes' callbacks run.
  // The proposal's updates applied; the applied version (throws; nothing
  // stays held then).
  virtual unsigned long long applyChange(const std::vector<unsigned char>& body, bool reconstruct) = 0;
  // The applied updates committed; the committed version (throws).
  // Blocks on the monitoring daemon as applyNodeChanges does.
  virtual unsigned long long commitChange(const std::vector<unsigned char>& body, bool withTopology) = 0;
  virtual void abortChange() = 0;
  // The update held since the apply given back (nothing when none is held).
  // [dispatch; and the thread that deletes the provider]
  virtual void releaseChange() = 0;
  virtual bool changeHeld() = 0;
  // The proposal approved: without topology its held update committed and
  // given back; with topology the steps that follow the committed topology
  // (`controller` sets the group's responsiveness).
  // Without topology it blocks as commitChange; with topology it waits for
  // the topology daemon's refresh.
  virtual void changeApproved(const std::vector<unsigned char>& body, bool withTopology,
                              DomainMgrController* controller) = 0;
  // The topology daemon reads the committed topology configuration again.
  // Waits for the subsystem controller's answer.
  virtual void refreshTopology() = 0;
  virtual void reconstructNetworkInterfaces() = 0;
  // Takes the adapter membership's lock and lists the kernel's interfaces.
  virtual void reEvaluateInterfaceStates() = 0;
  // The largest Sensitivity and Period of the communication groups (0, 0 without).
  // [dispatch (a topology change approved), joiner, and the thread that
  // connects to the group daemon (state change, main, the test control
  // channel)]; never blocks.
  virtual void maxSensitivityAndPeriod(unsigned* sensitivity, unsigned* period) = 0;
  // The interface resource with that address text takes the OpState; false when none.
  // [dispatch] (an adapter membership notice, under its lock)
  virtual bool interfaceOpState(const char* ipAddress, int opState) = 0;
  // The node number the outside quorum group reported as owner (-1 none) and
  // its state marked pending (quorum type 3).
  // [dispatch] (a host membership notice); never block.
  virtual int quorumOwnerNode() = 0;
  virtual void setQuorumStatePending() = 0;

  // ---- domain control notices
  // Whether the peer-domain class control point exists.
  // [dispatch (the notice), schedule ("ProcessDomainEvent")]; never blocks.
  virtual bool domainClassExists() = 0;
  // The merge negotiation with another sub-domain (its node number, or -1 and
  // an address of it): -1 when the local sub-domain must give way.
  // [schedule] ("ProcessDomainEvent"); takes the domain class's lock (may
  // wait for it) and blocks on a remote operation to the other sub-domain.
  virtual int negotiateMerge(int otherNodeNumber, std::uint32_t address) = 0;
};

}  // namespace dmg
