// What every node of a domain needs beside the replicated configuration, made
// from it on each node: the trusted host list entries of the domain's nodes
// (each node's public key under each of its names and interface addresses),
// and the node tables the monitoring and group daemons' reliable messaging
// reads (node number, interface address, the daemon's port). Written after a
// configuration reached this node and before the daemons of an online domain
// start. Any thread; the callers hold the domain's versioned update.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class Domain;

// Every node of the update's configuration that has a key, under each of its
// names and interface addresses.
void updDomainTHL(norq_rmf2v::RMVerUpd* vu);
// One node of the tree's configuration (a node added or given a new key),
// the same way.
void updNodeTHL(norq_rmf::RMTree* tree, std::uint64_t nodeId);

// The monitoring daemon's node table "<cfg>/kz_prm.nodes" (TAVPort) and the
// group daemon's "<var>/<domain id>/cfg/kz_prm.gs.nodes" (GSPort): one line
// "<node number> <address> <port>" per usable interface address of every
// node, each node's in heartbeat order (cmpNetIfInfoForHB; addresses
// excluded from heartbeating and bonded slaves left out).
// The monitoring daemon's table is the node's, not a domain's: only the
// domain the node is online in (or coming online in, `active`) writes it; a
// domain defined beside it writes its own group table alone.
std::string tavNodeTablePath();
std::string groupNodeTablePath(const std::string& domainId);
void writePrmNodeTables(Domain* d, norq_rmf2v::RMVerUpd* vu, bool active);
// The text of such a table for the nodes and interfaces of `tree`.
std::string prmNodeTable(norq_rmf::RMTree* tree, unsigned port);

// After a configuration was applied and committed on this node: the
// security node file, the domain's trusted host list entries and the node
// tables (as for writePrmNodeTables, active when `d` is the current domain),
// in that order. Raises the first failure: the caller answers it (a fetch
// fails its target, InitConfig its action), so no node takes a
// configuration as installed while the files that follow it are stale.
void configInstalled(Domain* d, norq_rmf2v::RMVerUpd* vu);

}  // namespace dmg
