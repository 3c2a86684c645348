// The benchmark's view of a test cluster's networks: for each, the name and
// offset the daemons use, its group reports in the service logs, and every
// node's long status fetched at once.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_bench {

using topo_test::Clock;
using topo_test::GroupReport;
using topo_test::StatusReport;
using topo_test::TopologyCluster;

struct Network {
  cluster::Net net = cluster::Net::A;
  std::string name{};  // as the machines list and the status report name it
  int offset = 0;      // the daemons' network offset, in their log lines' "[n]"
  const char* label() const { return net == cluster::Net::A ? "A" : "B"; }
};

// The cluster's networks (A, and B when it has two), their offsets as node
// `probe`'s long status shows them; throws std::runtime_error when the status
// does not list one of them. Blocks for the status (about a second).
std::vector<Network> networks_of(TopologyCluster& c, int probe);

// The node's latest group report on the network.
std::optional<GroupReport> latest_report(TopologyCluster& c, int node, const Network& net);
// Every member's latest report on the network shows one stable group of
// exactly `members`, with one group id and the ring the address order gives.
bool stable_on(TopologyCluster& c, const std::vector<int>& members, const Network& net);
bool stable_on_all(TopologyCluster& c, const std::vector<int>& members, const std::vector<Network>& nets);
// The latest of the members' latest group reports on the networks; nothing
// when a member has reported none on one of them.
std::optional<Clock::time_point> last_report_time(TopologyCluster& c, const std::vector<int>& members,
                                                  const std::vector<Network>& nets);

// The module's report of a silent neighbour on the network.
std::regex neighbour_dead(const Network& net);
// The daemon's report that node `node` died (written from informational level 1).
std::regex node_died(int node);
// Any node death.
const std::regex& any_node_died();

// The long status report of each node of `nodes` (in that order), fetched
// from all controllers concurrently; nothing for a node whose controller did
// not answer within 10 s. Blocks for about the slowest report.
std::vector<std::optional<StatusReport>> statuses(TopologyCluster& c, const std::vector<int>& nodes);
// Every report shows, on every network, the network stable with exactly the
// members, all under the group id of the members' leader.
bool statuses_show(TopologyCluster& c, const std::vector<std::optional<StatusReport>>& reports,
                   const std::vector<int>& members, const std::vector<Network>& nets);

}  // namespace topo_bench
