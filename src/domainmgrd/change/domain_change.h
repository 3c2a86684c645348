// The change pipeline: how a change of a domain's configuration travels from
// a client's request to every node (README.md traces one), in the order it
// runs. On the node that got the request (a request thread of the
// framework): the redirect to the daemon group's first member
// (groupLeaderTarget), the lock pair (DomainChangeLocks), the first checks
// (domainChangeChecks), the records (the class's own rows, and the topology
// configuration that goes with them: regenerateDomainTopology), the proposal
// (proposeDomainChange) and the client's errors (mappedError,
// compositeError). On every member of the daemon group (its provider's
// dispatch thread, handed on through the group host): the apply, the commit
// (the classes' *Committed callbacks and the files that follow the nodes),
// the abort and the steps after the approval.
//
// Locks, always taken in this order: the control lock (control_lock.h), the
// domain's versioned-update write lock, the group-services controller's lock
// (taken by the proposal). The members' steps take none of these: they run
// on the dispatch threads while the proposer holds all three, under the
// update's own exclusive apply lock (platform/norq_rmf2v/rm_verupd.h), and
// must not take the control lock or the write lock.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "domainmgrd/change/control_lock.h"
#include "domainmgrd/groups/group_host.h"
#include "domainmgrd/records/domain_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/topology/topology_config.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_error_list.h"
#include "platform/norq_rmf2v/rm_responses.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class Domain;
class DomainMgrController;

// The two locks every change of the domain's configuration holds for its
// whole run: the control lock (the constructor waits while another change or
// writer holds it: as long as that one's proposal, minutes at worst), then
// the domain's versioned-update write lock on the object obtained for the
// change (`lockUpdate`, once the request's first checks passed; waits for the
// readers of the configuration; raises 2632-012 for no domain). The destructor clears the pending updates
// and releases both in the reverse order on every path. Request threads, and
// the schedule's thread for the combine of the harvest tick.
class DomainChangeLocks {
 public:
  DomainChangeLocks() = default;
  ~DomainChangeLocks();
  DomainChangeLocks(const DomainChangeLocks&) = delete;
  DomainChangeLocks& operator=(const DomainChangeLocks&) = delete;
  norq_rmf2v::RMVerUpd* lockUpdate(Domain* d);
  norq_rmf2v::RMVerUpd* vu() const { return vu_; }

 private:
  ControlWrLock control_;
  Domain* d_ = nullptr;
  norq_rmf2v::RMVerUpd* vu_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMVerUpdWrLock> wr_;
};

// Under the lock pair, on the requester's thread: regenerates the domain's
// topology configuration into the pending updates of `vu` with the changed
// interfaces and groups merged in (their marks say what changes); `combine`
// lets groups that reach each other fold into one. False when nothing
// changed and `stopIfNotChanged`. Raises on any failure (2632-057 for a
// configuration that would partition the domain). The domain's nodes are
// those of the update's tree, or `nodes` when given (a change that adds
// nodes numbers them before they are committed); its tuning values those of
// the tree, or `tuning` (a change of them). Blocks for the connectivity tests
// of groups that may combine (pings from here and class actions on other
// nodes: seconds); otherwise only for the registry.
bool regenerateDomainTopology(norq_rmf2v::RMVerUpd* vu, Domain* d, norq_rmf2v::RMRmcp* rmcp,
                              std::vector<NetIfInfo> changedIfs, std::vector<CGInfo> changedGroups, bool combine,
                              bool stopIfNotChanged, const NodeIdMap* nodes = nullptr,
                              const NORQParamsInfo* tuning = nullptr);

// What updateTopologyConfig gives its `record`: the interfaces and groups of
// the result put into `vu`'s pending updates through their classes' writers
// (the machines list built from them goes with them). The requester's
// thread, under the lock pair.
std::function<void(const TopologyResult&)> recordTopologyRecords(norq_rmf2v::RMVerUpd* vu, norq_rmf2v::RMRmcp* rmcp);

// Under the lock pair, on the requester's thread: proposes the pending
// updates to the daemon group (`waiveQuorum`: the members vote without their
// quorum test, a forced removal of nodes) and returns once every member
// applied and committed them or the proposal failed, taking the controller's
// lock meanwhile; blocks for the protocol (its limit is 180 s, the wait for
// it 240 s, a collision is proposed again for up to 360 s); a failure raises
// the members' error or norq_rmf::RMOperError naming `operation` (a
// "%d" in it is the proposal's result).
void proposeDomainChange(const char* fn, bool withTopology, int waiveQuorum = 0,
                         const char* operation = "send_message");

// An error object released at the end of its scope.
struct HeldError {
  cu_error_t* e;
  ~HeldError() { cu_rel_error_1(e); }
};
// The error a client gets for an exception of a change (any thread, no lock,
// never blocks).
cu_error_t* mappedError(const std::exception& e);
// The errors a run over many nodes collected, as one error headed by message
// `msg` (error code `code`) in the client's locale; null for an empty list.
// The list is emptied (a later run over the same targets starts clean).
// The request's thread, no lock, never blocks.
cu_error_t* compositeError(norq_rmf::RMErrorList& list, norq_rmf2v::RMResponse* rsp, int code, int msg,
                           const char* fn);
// The checks every change makes first, under the control lock on the
// requester's thread, before the write lock: none, or 2632-012 without an
// online domain, 2632-072 without configuration quorum. Never blocks.
cu_error_t* domainChangeChecks(const char* fn);

// Whether the daemon group has configuration quorum now (any thread, no
// lock, never blocks).
bool domainHasConfigQuorum();

// The redirect, the first step of a request (the framework asks the class's
// getTargetNodeId on the request thread, before any lock): the daemon
// group's first member when it is another node, which then gets the
// request, else 0 (this node serves it). Never blocks.
std::uint64_t groupLeaderTarget(norq_rmf2v::RMRmcp* rmcp);

// ---- each member's side: the steps of the change's protocol, which the
// daemon group's provider hands on through the group host, on its dispatch
// thread, one protocol at a time; none takes the control lock or the write
// lock (the proposer holds them).
// The update phase: obtains and mounts the current domain's versioned update,
// holds it (the held-update mutex) and applies the proposal's updates
// (`reconstruct`: the classes build their resources anew), the classes'
// *Applied callbacks refusing what they cannot take; the applied version.
// Blocks while readers hold the update's read guard for the apply (short).
// Raises; the caller releases then.
unsigned long long applyChangeHere(GroupHost* host, const std::vector<unsigned char>& body, bool reconstruct);
// The commit phase (with topology) or the approval (without): commits the
// held update, running the classes' *Committed callbacks (registry rows and
// files written, resources created and deleted); the monitoring daemon's
// domain table takes the node class's pending additions and changes before
// and its removals after (additions and removals only with topology: no node
// comes or goes without), and the files that follow the nodes are written
// again when the nodes (or, with topology, the interfaces) changed. Blocks
// for the monitoring daemon's table requests and the files (seconds). The
// committed version (0 when it cannot be read, and without topology). Raises;
// the caller restarts the daemon then.
unsigned long long commitChangeHere(GroupHost* host, const std::vector<unsigned char>& body, bool withTopology);
// The rejection: aborts the held update (the *Aborted callbacks), drops the
// pending node changes and gives the update back. Never blocks but for the
// update's apply lock.
void abortChangeHere(GroupHost* host);
// Gives the held update back (nothing when none is held). Never blocks.
void releaseChangeHere(GroupHost* host);
// Whether an update is held between an apply and its commit or abort.
bool changeHeldHere();
// The approval of a change without topology: the held update committed
// (commitChangeHere) and given back; a commit that fails restarts the daemon.
void changeApprovedHere(GroupHost* host, const std::vector<unsigned char>& body);
// The approval of a change with topology (committed in its commit phase):
// the topology daemon reads the configuration again, the interfaces'
// resources are built anew, the group's responsiveness takes the largest
// Sensitivity and Period (`controller`) and the interfaces' OpStates are
// evaluated again. Blocks for the topology daemon's refresh (a request to the
// subsystem control daemon: seconds); each failure is traced.
void topologyChangeApprovedHere(GroupHost* host, DomainMgrController* controller);

}  // namespace dmg
