// What a managed node's removal does to the trust this class gave its host:
// the removal of the last node of a host name strikes the host's entries in
// the ACL file's managed-node stanza and its key under that name, the key
// only where this class stored it and the trusted host list still holds that
// very key (added_keys.h). While a request of the host to be managed is on
// its way, the removal is decided when the request ends (a console's request
// replaces the node of its machine, a request of a host known under another
// node id takes that node over): the trust stays when the host is managed
// then. Otherwise a request that begins meanwhile waits until both the ACL
// entries and the key are struck, and stores its trust anew.
#include <string>

#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/nodeauth/nodeauth_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

void NodeAuthenticateRccp::nodeRemovedCB(const char* hostname) {
  if (!hostname || !*hostname) return;
  strikeTrust(hostname);
}

void NodeAuthenticateRccp::beginRequest(const std::string& host) {
  std::unique_lock<std::mutex> l(tokenMutex_);
  // A strike decided before this request began ends first: the request then
  // stores its trust anew rather than losing part of it to the strike.
  struck_.wait(l, [&] { return !striking_.count(host); });
  requesting_.insert(host);
}

void NodeAuthenticateRccp::endRequest(const std::string& host) {
  {
    std::lock_guard<std::mutex> l(tokenMutex_);
    auto it = requesting_.find(host);
    if (it != requesting_.end()) requesting_.erase(it);
    if (requesting_.count(host) || !removedMeanwhile_.erase(host)) return;
  }
  // The node went while the request ran: its trust stays when the request
  // (or another) made it a managed node again.
  auto* mn = dynamic_cast<ManagedNodeRccp*>(getRmcp()->findRccpByName(kManagedNodeClass));
  if (mn && mn->getRcpByHostname(host.c_str())) return;
  strikeTrust(host);
}

void NodeAuthenticateRccp::strikeTrust(const std::string& host) {
  // One look decides for the ACL entries and the key alike: a request on its
  // way defers both; otherwise requests of the host wait until both are
  // struck (the ACL edit runs under aclMutex alone).
  {
    std::lock_guard<std::mutex> l(tokenMutex_);
    if (requesting_.count(host)) {
      removedMeanwhile_.insert(host);
      return;
    }
    striking_.insert(host);
  }
  // The requests that wait go on once the strike ends, however it ends; they
  // run only after tokenMutex is given up, so after the key's strike too.
  auto done = [&] {
    striking_.erase(striking_.find(host));
    struck_.notify_all();
  };
  try {
    updateACLFile(host.c_str(), 1);
  } catch (...) {
    std::lock_guard<std::mutex> l(tokenMutex_);
    done();
    throw;
  }
  std::lock_guard<std::mutex> l(tokenMutex_);
  done();
  if (!added_.contains(host)) return;
  sec_buffer_t now = nullptr;
  bool ours = sec_get_host_token(host.c_str(), &now) == 0 && now && added_.addedWith(host, *now);
  if (now) sec_release_host_token(&now);
  if (ours) {
    int rc = sec_delete_host_token(host.c_str());
    if (rc != 0 && rc != 16) trace_error("nodeRemovedCB: the key of %s could not be struck out (%d)", host.c_str(), rc);
  } else {
    nodefleetinfo_trace("nodeRemovedCB: %s holds another key than this manager stored: it stays", host.c_str());
  }
  added_.forget(host);
}

}  // namespace nodefleet
