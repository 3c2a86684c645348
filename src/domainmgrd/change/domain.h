// A peer domain as the domain's classes and the change pipeline see it: what
// names it, its settings, its state on this node, its replicated
// configuration (the versioned update over "<var>/<id>/registry/local_tree"),
// its nodes' names and numbers and its operational quorum. The peer-domain
// class's resource (peerdomain/peer_domain_rcp.h) is the one implementation;
// the folders below it use this view, so they never include it.
//
// pCurrentDomain is the domain this node is online or coming online in (set
// and cleared by the online and offline sequences), null otherwise; every
// user tests it. Threads: any; the implementation guards its state.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "domainmgrd/base/norq_version.h"
#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

// OpState values (a domain's and a node's).
enum : int { kOpUnknown = 0, kOpOnline = 1, kOpOffline = 2, kOpFailedOffline = 3, kOpStuckOnline = 4,
             kOpPendingOnline = 5, kOpPendingOffline = 6 };
// OpQuorumState values.
enum : unsigned { kQuorumHas = 0, kQuorumPending = 1, kQuorumNone = 2 };

// The domain identifier of a handle: the text of its resource id.
std::string domain_id_of(const kz_resource_handle_t& h);

class Domain {
 public:
  virtual ~Domain() = default;

  // ---- what names it
  virtual const char* getName() const = 0;
  virtual const std::string& getDomainId() const = 0;
  virtual const kz_resource_handle_t* getResourceHandle() const = 0;
  virtual unsigned getTSPort() const = 0;
  virtual unsigned getGSPort() const = 0;
  virtual unsigned getTAVPort() const = 0;

  // ---- its settings
  virtual std::string getNORQActiveVersion() const = 0;
  virtual norq_version_t getNORQActiveVersionNum() const = 0;
  virtual unsigned getMixedVersions() const = 0;
  virtual void setMixedVersions(unsigned m) = 0;
  virtual unsigned getQuorumType() const = 0;
  // Also written into the domain's row of the node's domain table, so that
  // listings and the next start read it.
  virtual void setQuorumType(unsigned q) = 0;
  virtual void setQuorumGroupName(const char* name) = 0;

  // ---- its state on this node
  virtual int getOpState() const = 0;
  virtual unsigned getOpQuorumState() const = 0;
  // Whether critical resources are active on this node.
  virtual bool hasCritRsrc() const = 0;
  // The protection of this node's critical resources brought in line with
  // its owners and its protection method, after the method changed (throws
  // when the topology daemon or the group daemon refuses).
  virtual void updateCritRsrcProtection() = 0;
  // The daemon group's leader (node id): as recorded at its last change, or,
  // when none is recorded, the group's first member; 0 when neither is known.
  virtual std::uint64_t getGroupLeader() const = 0;

  // ---- its configuration
  // One use of the versioned update (made and its tree mounted at the
  // first); releaseVerUpd gives it back and deletes it after the last use.
  virtual norq_rmf2v::RMVerUpd* obtainVerUpd() = 0;
  virtual void releaseVerUpd() = 0;
  // The committed configuration version (throws what the update throws).
  virtual unsigned long long getConfigVersion() = 0;
  // The node's own tree ("IW"), outside every domain's configuration.
  virtual norq_rmf::RMTree* iwTree() = 0;

  // ---- its nodes
  // The node name of a node id ("" unknown) and its number (-1 unknown;
  // `alsoLookupSearch`: from the configuration when the node class lacks it).
  virtual std::string getNodeName(std::uint64_t nodeId) = 0;
  virtual int getNodeNumber(std::uint64_t nodeId, int alsoLookupSearch) = 0;
  virtual void invalidateNodeNameMap() = 0;

  // ---- its operational quorum
  // Evaluated now from the node class and the host membership.
  virtual void updateOpQuorumState() = 0;
  // The timed re-evaluation "ReEvalOpQuorumState", on the quorum schedule
  // (groups/group_services.h).
  virtual void schedReEvalOpQuorumState(int seconds) = 0;
  virtual void unschedReEvalOpQuorumState() = 0;
};

extern std::atomic<Domain*> pCurrentDomain;

// A thread that the sequences do not stop before they clear pCurrentDomain
// and delete the domain's classes (the controller's status, the framework's
// connection reports) holds this shared for as long as it uses the domain or
// the node class it read (the status also the group provider); their
// destructors (the manager's clean-up for the provider) take it exclusively
// before they go on, so none of them goes while such a reader uses it.
std::shared_mutex& domain_objects_mutex();

}  // namespace dmg
