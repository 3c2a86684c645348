// The faults the two-network and load measurements inject into a formed
// cluster, each timed from the service logs (and, for merges, confirmed by
// every node's long status), each ending with the cluster healed and back in
// one stable group of all nodes on every network.
//
// Hosts: node1..nodeN; the victim of a cut is the second lowest member (neither
// leader nor successor) and the member below it watches it; a partition puts
// the lower half of the node numbers on one side.
#pragma once

#include <memory>
#include <vector>

#include "tests/pulsard/cluster/bench/bench_cluster.h"
#include "tests/pulsard/cluster/bench/bench_common.h"

namespace topo_bench {

// A cluster of `s.nodes` nodes at the settings' T and F, on `networks`
// networks, every node started and in one stable group of all; nothing (and
// the reason on stderr) when it does not form.
struct FormedCluster {
  std::unique_ptr<TopologyCluster> cluster;
  std::vector<Network> nets;
  std::vector<int> all;
};
std::optional<FormedCluster> form_cluster(const Settings& s, int networks);

// Every time is in seconds from the fault or the heal; negative when it did not
// happen within its bound.
struct AdapterDeathSample {  // the victim cut on network A only
  double report = -1;        // the watcher's report on A
  double regroup = -1;       // the survivors' stable group on A
  int node_deaths = 0;       // "Node k died!" lines on any node until A regrouped and 2TF more
  double merge = -1;         // heal to the stable group of all on A
};
struct NodeDeathSample {                // the victim cut on every network
  std::vector<double> reports{};        // the watcher's report, per network
  double node_death_first = -1;         // the first survivor's "Node k died!"
  double node_death_last = -1;          // the last survivor's
  double client_told = -1;              // the last survivor's hbwatch shown the node's death (100 ms polls)
  double regroup = -1;                  // the survivors' stable groups on every network
  double merge = -1, merge_status = -1; // heal to one stable group of all: logs, every node's status
};
struct PartitionSample {
  double split = -1;                     // both sides in stable groups of their own
  double merge = -1, merge_status = -1;  // heal to one stable group of all: logs, every node's status
};

// Each returns false when the cluster did not come back to one stable group of
// all (the caller forms a new one). Blocks for the fault's bounds, tens of s.
bool adapter_death_round(FormedCluster& fc, const Settings& s, AdapterDeathSample* out);
bool node_death_round(FormedCluster& fc, const Settings& s, NodeDeathSample* out);
bool partition_round(FormedCluster& fc, const Settings& s, PartitionSample* out);

// Deaths the service logs of every node report between two times, and the
// death events local clients were told of.
struct DeathCount {
  int adapter_deaths = 0;          // "neighbor adapter is dead" reports
  int node_deaths = 0;             // "Node k died!" lines
  int group_changes = 0;           // new group reports
  int client_node_deaths = -1;     // nodes in Hb_Death node events; -1 when no client watched
  int client_adapter_deaths = -1;  // adapters in Hb_Death adapter events
};
DeathCount count_deaths(FormedCluster& fc, Clock::time_point from, Clock::time_point to);

// One hbwatch client of node and adapter events on every node of `nodes`,
// returned once each has subscribed (at most 5 s); each ends by itself after
// at most 240 s, and with the harness.
std::vector<cluster::Proc> start_watchers(FormedCluster& fc, const std::vector<int>& nodes);
// Counts the death events the watchers printed into `d`, then stops them.
void count_client_deaths(FormedCluster& fc, const std::vector<cluster::Proc>& watchers, DeathCount* d);

}  // namespace topo_bench
