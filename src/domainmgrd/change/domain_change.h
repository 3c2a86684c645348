// The change pipeline: how a change of a domain's configuration travels from
// a client's request to every node (README.md traces one). The steps a
// class's request handler takes on the daemon group's leader are here:
// the redirect of a request that reached another node, the lock pair, the
// first checks, the topology configuration recorded with the change, the
// proposal to the daemon group, and the errors a client gets.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "domainmgrd/change/control_lock.h"
#include "domainmgrd/groups/group_host.h"
#include "domainmgrd/records/domain_records.h"
#include "domainmgrd/records/node_tables.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_error_list.h"
#include "platform/norq_rmf2v/rm_responses.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class Domain;

// The two locks every change of the domain's configuration holds: the
// control point's write lock, then the domain's versioned-update write lock
// on the object obtained for the change (`lockUpdate`, once the request's
// first checks passed). The pending updates are cleared and both released in
// the reverse order on every path.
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

// Regenerates the domain's topology configuration into the pending updates
// of `vu` with the changed interfaces and groups merged in (their marks say
// what changes); `combine` lets groups that reach each other fold into one.
// False when nothing changed and `stopIfNotChanged`. Raises on any failure
// (2632-057 for a configuration that would partition the domain). The
// domain's nodes are those of the update's tree, or `nodes` when given (a
// change that adds nodes numbers them before they are committed); its tuning
// values those of the tree, or `tuning` (a change of them).
bool regenerateDomainTopology(norq_rmf2v::RMVerUpd* vu, Domain* d, norq_rmf2v::RMRmcp* rmcp,
                              std::vector<NetIfInfo> changedIfs, std::vector<CGInfo> changedGroups, bool combine,
                              bool stopIfNotChanged, const NodeIdMap* nodes = nullptr,
                              const NORQParamsInfo* tuning = nullptr);

// Proposes the pending updates to the daemon group (`waiveQuorum`: the
// members vote without their quorum test, a forced removal of nodes); a
// failure raises norq_rmf::RMOperError "send_message".
void proposeDomainChange(const char* fn, bool withTopology, int waiveQuorum = 0);

// An error object released at the end of its scope.
struct HeldError {
  cu_error_t* e;
  ~HeldError() { cu_rel_error_1(e); }
};
// The error a client gets for an exception of a change.
cu_error_t* mappedError(const std::exception& e);
// The errors a run over many nodes collected, as one error headed by message
// `msg` (error code `code`) in the client's locale; null for an empty list.
// The list is emptied (a later run over the same targets starts clean).
cu_error_t* compositeError(norq_rmf::RMErrorList& list, norq_rmf2v::RMResponse* rsp, int code, int msg,
                           const char* fn);
// The checks every change makes first: none, or 2632-012 without an online
// domain, 2632-072 without configuration quorum.
cu_error_t* domainChangeChecks(const char* fn);

// Whether the daemon group has configuration quorum now.
bool domainHasConfigQuorum();

// The daemon group's leader when it is another node, else 0.
std::uint64_t groupLeaderTarget(norq_rmf2v::RMRmcp* rmcp);

// ---- each node's side: the steps of the change's protocol, which every
// member's provider hands on through the group host
// Obtains and mounts the current domain's versioned update, holds it and
// applies the proposal's updates (`reconstruct`: the classes build their
// resources anew); the applied version. Raises; the caller releases then.
unsigned long long applyChangeHere(GroupHost* host, const std::vector<unsigned char>& body, bool reconstruct);
// Commits the held update: the monitoring daemon's domain table takes the
// node class's pending additions and changes before and its removals after
// (only changes without topology: no node comes or goes), and the files
// that follow the nodes are written again when the nodes (or, with
// topology, the interfaces) changed; the committed version (0 when it
// cannot be read). Raises; the caller restarts the daemon then.
unsigned long long commitChangeHere(GroupHost* host, const std::vector<unsigned char>& body, bool withTopology);
// Aborts the held update and drops the pending node changes.
void abortChangeHere(GroupHost* host);
// Gives the held update back (nothing when none is held).
void releaseChangeHere(GroupHost* host);
bool changeHeldHere();

}  // namespace dmg
