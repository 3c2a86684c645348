/*
 * Brings two nodes into one running peer domain by choosing remote steps from the state each node
 * reports at the start. Both states are read once and not refreshed, so later branches test the
 * initial values while rc carries the result of the latest step. A node that cannot be asked, or
 * two differing domain names, ends the work before any change. Otherwise the order is prepare,
 * create or start, add or re-synchronise, wait, and a last synchronise when both nodes reported 3.
 */
#include "nodefleetd/managednode/peer_domain_setup.h"

#include "nodefleetd/common/fleet_messages.h"

namespace nodefleet {

namespace {

// `host` is prepared to accept `other` by each of the other's addresses.
int prepare_for(PeerDomainOps& ops, const std::string& host, const std::string& other,
                const std::vector<std::string>& otherAddresses) {
  nodefleetinfo_trace("Entering ManagedNodeRccp::callPrepkpnode");
  nodefleetinfo_trace("ManagedNodeRccp::callPrepkpnode About to call prepkpnode on %s", host.c_str());
  nodefleetinfo_trace("ManagedNodeRccp::callPrepkpnode Getting the ConnectivityIPAddrs of the other node %s",
                      other.c_str());
  int total = 0;
  for (const std::string& a : otherAddresses) {
    nodefleetinfo_trace("ManagedNodeRccp::callPrepkpnode Calling prepkpnode on %s referring to %s", host.c_str(),
                        a.c_str());
    // A failure sticks because the results are OR-ed: 0, then -1, then 0 leaves -1, and the
    // remaining addresses are still tried. The value traced next is this running total. An empty
    // address list returns 0 without a call.
    total |= ops.prepare(host, a);
    nodefleetinfo_trace("ManagedNodeRccp::callPrepkpnode prepkpnode returned %d", total);
  }
  nodefleetinfo_trace("Leaving ManagedNodeRccp::callPrepkpnode");
  return total;
}

}  // namespace

int setup_peer_domain(PeerDomainOps& ops, const PeerPair& p) {
  // The destructor writes the leaving trace on every return, the early -1 included.
  struct Leaving {
    ~Leaving() { nodefleetinfo_trace("Leaving ManagedNodeRccp::setupPeerDomain"); }
  } leaving;
  std::string nameA, nameB;
  int a = ops.status(p.node, &nameA);
  int b = ops.status(p.partner, &nameB);
  // Names conflict only when both are non-empty, so a node without a domain can still be joined to
  // the other's.
  bool conflict = !nameA.empty() && !nameB.empty() && nameA != nameB;
  if (conflict)
    nodefleetinfo_trace("setupPeerDomain: %s and %s are in different peer domains", p.node.c_str(), p.partner.c_str());
  nodefleetinfo_trace("Leaving ManagedNodeRccp::getPeerNodeData");
  if (a == 127 || b == 127 || conflict) return -1;
  // Past the check above, two non-empty names are equal, so either serves. Only the sync calls use
  // it.
  const std::string domain = !nameA.empty() ? nameA : nameB;
  int rc = 0;
  // A node reporting 4 is not prepared. Each host is given the other's addresses, not its own.
  if (a != 4) rc = prepare_for(ops, p.node, p.partner, p.partnerAddresses);
  if (b != 4) rc = prepare_for(ops, p.partner, p.node, p.nodeAddresses);
  if (a == 0 && b == 0) rc = ops.make(p.imageId, p.node, p.partner);
  if (a == 1) rc = ops.start(p.node);
  else if (b == 1) rc = ops.start(p.partner);

  // One node in a domain, the other in none: O the one in it, J the other.
  auto pairOf = [&](int with, std::string* o, std::string* j, const std::vector<std::string>** oAddr,
                    const std::vector<std::string>** jAddr) {
    // Both orders are tried so that the steps below work on roles, not positions: with = 2, a = 0
    // and b = 2 makes o the partner and j the requester. On false the outputs stay untouched.
    if (a == with && b == 0) {
      *o = p.node, *j = p.partner, *oAddr = &p.nodeAddresses, *jAddr = &p.partnerAddresses;
      return true;
    }
    if (b == with && a == 0) {
      *o = p.partner, *j = p.node, *oAddr = &p.partnerAddresses, *jAddr = &p.nodeAddresses;
      return true;
    }
    return false;
  };
  std::string o, j;
  const std::vector<std::string>* oAddr = nullptr;
  const std::vector<std::string>* jAddr = nullptr;
  if (pairOf(2, &o, &j, &oAddr, &jAddr)) {
    nodefleetinfo_trace("No Peer Domain on one node and PeerDomain defined on other node, but only local defined and "
                        "online");
    nodefleetinfo_trace("Status of 0 returned from node %s", j.c_str());
    nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Calling addPeerNode");
    rc = ops.add(o, j);
    nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain addPeerNode returned rc %d", rc);
    if (rc == 0) {
      nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Calling startPeerDomain");
      rc = ops.start(o);
      nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain startPeerDomain returned rc %d", rc);
    }
  } else if (pairOf(3, &o, &j, &oAddr, &jAddr)) {
    nodefleetinfo_trace("No Peer Domain on one node and PeerDomain defined on other node");
    nodefleetinfo_trace("Status of 0 returned from node %s", j.c_str());
    nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Invoking SyncConfig");
    rc = ops.sync(domain, o, j);
    // Stays false when either the sync or the start fails, and both failures lead to the rebuild
    // below. Its first call overwrites rc, so the earlier error is not returned.
    bool started = false;
    if (rc == 0) {
      ops.nap(30);
      nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain SyncConfig returned rc=0");
      nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Invoking startPeerDomain");
      rc = ops.start(o);
      nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Leaving startPeerDomain with rc = %d", rc);
      if (rc == 0) {
        ops.nap(45);
        started = true;
      }
    }
    if (!started) {
      // The domain is built again around O.
      nodefleetinfo_trace("Status from node %s is %d", p.node.c_str(), a);
      nodefleetinfo_trace("Status from node %s is %d", p.partner.c_str(), b);
      nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Calling rmPeerNode");
      rc = ops.remove(o, j);
      if (rc == 0) {
        nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Calling callPrepkpnode");
        rc = prepare_for(ops, o, j, *jAddr);
        nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain callPrepkpnode returned %d", rc);
        // The second direction is prepared even when the first failed; the OR lets either failure
        // skip the add and the start.
        rc |= prepare_for(ops, j, o, *oAddr);
        nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain callPrepkpnode returned %d", rc);
        if (rc == 0) {
          nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain napping so TAV can garbage collect RH");
          ops.nap(10);  // the daemon drops the removed node's handle
          nodefleetinfo_trace("ManagedNodeRccp::setupPeerDomain Calling addPeerNode");
          rc = ops.add(o, j);
          if (rc == 0) rc = ops.start(o);
        }
      }
    }
  }
  // Reached on every path past the early return, failed steps included: with both states 4 no
  // remote step runs, yet this wait does, and the result is 0.
  ops.nap(30);
  // This pair matches neither pairOf case, since those need a 0 on one side, so its only sync is
  // here.
  if (a == 3 && b == 3) {
    rc = ops.sync(domain, p.node, p.partner);
    if (rc == 0) {
      ops.nap(30);
      rc = ops.start(p.node);
      if (rc == 0) ops.nap(30);
    }
  }
  return rc;
}

}  // namespace nodefleet
