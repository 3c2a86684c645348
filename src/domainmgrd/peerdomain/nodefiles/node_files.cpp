#include "domainmgrd/peerdomain/nodefiles/node_files.h"

#include <cstdint>
#include <mutex>
#include <set>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/trust/sec_node_file.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

SecDomain read_domain(PeerDomainRcp* d) {
  SecDomain s;
  s.name = d->getName();
  norq_rmf2v::RMVerUpd* vu = nullptr;
  try {
    // A domain whose tree is gone (a removal not finished) has no object.
    vu = d->obtainVerUpd();
    s.committedVersion = vu->getCommittedVersion();
    // A node without node names gets none on its NAME line; every
    // interface is written, one without an address as an empty word.
    for (const NodeInfo& n : getNodeList(vu->getTree(), nullptr, kWithInterfaces)) {
      SecNode x;
      x.nodeId = n.nodeId;
      x.nodeNames = n.nodeNames;
      for (const NetIfInfo& i : n.interfaces) x.addresses.push_back(i.ipAddr);
      s.nodes.push_back(std::move(x));
    }
  } catch (const std::exception& e) {
    trace_error("the nodes of domain %s are left out of the security node file: %s", s.name.c_str(), e.what());
    s.nodes.clear();
  }
  if (vu) d->releaseVerUpd();
  return s;
}

}  // namespace

void genDomainSecNodeFile() {
  PeerDomainRccp* c = pPeerDomainRccp.load();
  if (!c || !c->getRmcp()) return;
  trace_point(411);
  try {
    std::vector<PeerDomainRcp*> domains;
    c->enumerateRcps(
        [](void* t, norq_rmf2v::RMRcp* r, int) {
          static_cast<std::vector<PeerDomainRcp*>*>(t)->push_back(static_cast<PeerDomainRcp*>(r));
          return 1;
        },
        &domains);
    std::vector<SecDomain> all;
    for (PeerDomainRcp* d : domains) {
      trace_point(414, "%s", d->getName());
      all.push_back(read_domain(d));
    }
    genSecNodeFile(all, c->getRmcp()->getNodeId());
  } catch (...) {
    trace_point(413);
    throw;
  }
  trace_point(412);
}

// A file this node cannot write after a commit leaves it out of step with
// the domain: the failure goes to the committing caller, which ends the
// daemon so that its next start writes every file again.
namespace {

// The nodes a commit added or gave a new key, entered in the trusted host
// list from the committed configuration once the whole commit is done.
std::mutex& trust_mu() {
  static std::mutex m;
  return m;
}
std::set<std::uint64_t>& trust_pending() {
  static std::set<std::uint64_t> s;
  return s;
}

std::set<std::uint64_t> take_trust_pending() {
  std::lock_guard<std::mutex> g(trust_mu());
  std::set<std::uint64_t> ids;
  ids.swap(trust_pending());
  return ids;
}

}  // namespace

void install_node_files() {
  peer_node_hooks().nodeTrustChanged = [](std::uint64_t id) {
    std::lock_guard<std::mutex> g(trust_mu());
    trust_pending().insert(id);
  };
}

void nodeFilesAfterCommit(bool nodesChanged) {
  PeerDomainRcp* d = currentPeerDomain();
  if (!d) return;
  std::set<std::uint64_t> trust = take_trust_pending();
  if (nodesChanged || !trust.empty()) {
    norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
    try {
      // The daemons' reliable messaging reads its node tables again when they change.
      if (nodesChanged) writePrmNodeTables(d, vu, true);
      for (std::uint64_t id : trust) updNodeTHL(vu->getTree(), id);
    } catch (const std::exception& e) {
      trace_error("the node tables or trusted host list of domain %s cannot be written: %s", d->getName(), e.what());
      d->releaseVerUpd();
      throw;
    }
    d->releaseVerUpd();
  }
  genDomainSecNodeFile();
}

}  // namespace dmg
