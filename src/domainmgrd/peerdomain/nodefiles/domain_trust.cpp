#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/trust/thl_update.h"
#include "hostauth/thlist/thl_list.h"
#include "hostauth/thlist/thl_list_file.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// The nodes of a listing that have a key, each with its names and
// addresses; a node without node names is entered by its addresses alone.
std::vector<ThlNode> thl_nodes(const std::vector<NodeInfo>& nodes) {
  std::vector<ThlNode> set;
  for (const NodeInfo& n : nodes) {
    if (n.publicKey.empty()) continue;
    ThlNode t;
    t.key.assign(n.publicKey.begin(), n.publicKey.end());
    t.nodeNames = n.nodeNames;
    for (const NetIfInfo& i : n.interfaces)
      if (!i.ipAddr.empty()) t.addresses.push_back(i.ipAddr);
    set.push_back(std::move(t));
  }
  return set;
}

}  // namespace

void updDomainTHL(norq_rmf2v::RMVerUpd* vu) {
  trace_point(415);
  try {
    updNodesTHL(thl_nodes(getNodeList(vu->getTree(), nullptr, kWithInterfaces)), "updDomainTHL");
  } catch (...) {
    trace_point(417);
    throw;
  }
  trace_point(416);
}

void updNodeTHL(norq_rmf::RMTree* tree, std::uint64_t nodeId) {
  trace_point(418, "0x%016llx", static_cast<unsigned long long>(nodeId));
  try {
    updNodesTHL(thl_nodes(getNodeList(tree, nodeIdSelect(nodeId).c_str(), kWithInterfaces)), "updNodeTHL");
  } catch (...) {
    trace_point(420);
    throw;
  }
  trace_point(419);
}

std::string tavNodeTablePath() { return cfg_path("kz_prm.nodes"); }
std::string groupNodeTablePath(const std::string& domainId) { return var_path(domainId) + "/cfg/kz_prm.gs.nodes"; }

namespace {

// A node's addresses in heartbeat order, not in the interface table's row
// order: the messaging library sends from a node's first address and tries
// its addresses in this order, and the rows' order is whatever the latest
// topology computation left (an interface placed in a group of its own comes
// first). Taken from the rows, a node could send from an address of a
// network that has just failed, and its daemons stop hearing each other.
std::string node_table(const std::vector<NodeInfo>& nodes, std::vector<NetIfInfo> ifs, unsigned port) {
  std::stable_sort(ifs.begin(), ifs.end(), cmpNetIfInfoForHB);
  std::ostringstream out;
  out << "# node  address  port, written by the domain manager\n";
  std::set<std::string> used;
  for (const NodeInfo& n : nodes) {
    if (n.nodeNumber <= 0) continue;
    for (const NetIfInfo& i : ifs) {
      if (i.nodeId != n.nodeId || i.ipAddr.empty() || i.ipAddr.find(':') != std::string::npos) continue;
      if (i.heartbeatActive & (kHbExcluded | kHbBondSlave)) continue;
      if (!used.insert(i.ipAddr).second) continue;
      out << n.nodeNumber << " " << i.ipAddr << " " << port << "\n";
    }
  }
  return out.str();
}

}  // namespace

std::string prmNodeTable(norq_rmf::RMTree* tree, unsigned port) {
  std::vector<NodeInfo> nodes = getNodeList(tree);
  std::sort(nodes.begin(), nodes.end(), [](const NodeInfo& a, const NodeInfo& b) { return a.nodeNumber < b.nodeNumber; });
  return node_table(nodes, readNetIfInfo(tree), port);
}

void writePrmNodeTables(Domain* d, norq_rmf2v::RMVerUpd* vu, bool active) {
  if (active) write_file_replace(tavNodeTablePath(), prmNodeTable(vu->getTree(), d->getTAVPort()), 0644);
  write_file_replace(groupNodeTablePath(d->getDomainId()), prmNodeTable(vu->getTree(), d->getGSPort()), 0644);
}

void configInstalled(Domain* d, norq_rmf2v::RMVerUpd* vu) {
  genDomainSecNodeFile();
  updDomainTHL(vu);
  // The monitoring and group daemons' reliable messaging finds this node's
  // peers in these tables alone: they follow every configuration the node
  // takes, as the trusted host list does.
  writePrmNodeTables(d, vu, d == pCurrentDomain.load());
}

}  // namespace dmg
