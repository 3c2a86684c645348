// The removal of a domain's definition, run by the state-change thread after
// an offline (one at a time, the claim held by the caller). The online and
// offline are the life cycle's (life_cycle_steps.cpp).
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peerdomain/setup/local_domain.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/remote/domain_targets.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

// ---------------------------------------------------------------- removal of a definition

void PeerDomainRccp::doRemoveDomainDefinition(PeerDomainRcp* d, const std::vector<peer_grp_provider_t>& members,
                                              bool cleanOthers) {
  const char* fn = "PeerDomainRccp::doRemoveDomainDefinition";
  if (!d) return;
  // The nodes to clean remotely: those of the configuration that were not
  // members of the daemon group when the removal came (the members remove
  // their own). Only the first member asks them, so each is asked once.
  std::unique_ptr<TAVTargetVector> targets;
  bool askOthers = false;
  if (cleanOthers) {
    std::uint32_t me = getRmcp()->getNodeNumber();
    askOthers = members.empty() || static_cast<std::uint32_t>(members.front()._gs_node_number) == me;
  }
  if (askOthers) try {
      // This node removes its own definition itself, group member or not.
      std::vector<int> excluded{static_cast<int>(getRmcp()->getNodeNumber())};
      for (const peer_grp_provider_t& m : members) excluded.push_back(m._gs_node_number);
      norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
      try {
        targets = getNodeInfo(vu->getTree(), nullptr, excluded);
      } catch (...) {
        d->releaseVerUpd();
        throw;
      }
      d->releaseVerUpd();
    } catch (const std::exception& e) {
      trace_error("%s: the nodes to clean: %s", fn, e.what());
    }
  removeDefinition(d, targets.get());
}

void PeerDomainRccp::doRemoveDomainDefinition(PeerDomainRcp* d, TAVTargetVector* removeList) {
  if (d) removeDefinition(d, removeList);
}

void PeerDomainRccp::removeDefinition(PeerDomainRcp* d, TAVTargetVector* targets) {
  const char* fn = "PeerDomainRccp::doRemoveDomainDefinition";
  kz_resource_handle_t handle = *d->getResourceHandle();
  std::string name = d->getName();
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
  if (targets && targets->getNumTargets() > 0) try {
      removeConfigRemoteNodes(name, handle, targets);
    } catch (const std::exception& e) {
      trace_error("%s: remote removal: %s", fn, e.what());
    }
}

}  // namespace dmg
