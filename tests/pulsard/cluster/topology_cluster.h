// A test cluster of topology daemons: every node of a harness cluster runs its
// own subsystem controller, which starts pulsard with the real IP interface
// module on eth0 ("ip_net_0"), and with two networks also on eth1
// ("ip_net_1"), as on a production host. The test reads what an
// administrator reads: each node's service log and its long status report.
//
// All nodes share one machines list naming every node of the harness, so a
// test that starts only some of them has configured adapters that never join.
// Node k's files lie in the harness's directories of node k: the machines list
// in config/, the logs in log/, the controller's state in run/opctl and its
// sockets in socket/opctl. Everything stops with the harness. A cluster is
// used from one thread at a time, like the harness it owns.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/harness.h"
#include "tests/pulsard/cluster/client_events.h"
#include "tests/pulsard/cluster/service_log.h"
#include "tests/pulsard/cluster/status_report.h"

namespace topo_test {

struct TopologyOptions {
  int nodes = 3;
  int networks = 1;  // 1 (A on eth0) or 2 (A, and B on eth1)
  std::chrono::microseconds interval{std::chrono::milliseconds(250)};  // heartbeat interval T
  int sensitivity = 4;                                                 // F
  std::string module = "ipnetmon";                                     // program in HA_BUILD_BIN
  std::vector<std::string> daemon_args{"-d"};                          // pulsard's command line
  std::vector<std::pair<std::string, std::string>> extra_env{};        // for pulsard and its module
  // Daemon packets signed and checked: the machines list turns signing on and
  // every node gets its own copy of one key file (HB_KZKF_PATH).
  bool signing = false;
  // The daemons' real-time priority (TS_FixedPriority); -1: none.
  int fixed_priority = -1;
  // Nodes 1..configured are in the machines list (0: every node); the others
  // are hosts on the same networks that the daemons do not know.
  int configured = 0;
  // The network type of each network in turn ("ether" where none is given).
  std::vector<std::string> network_types{};
};

// The processes of a node's topology software.
struct DaemonPids {
  pid_t daemon = 0;  // pulsard
  pid_t module = 0;  // its interface module
};

class TopologyCluster {
 public:
  // Builds the harness cluster and writes the machines list on every node;
  // starts nothing. Throws std::runtime_error when the cluster cannot be built.
  explicit TopologyCluster(TopologyOptions options);
  ~TopologyCluster();
  TopologyCluster(const TopologyCluster&) = delete;
  TopologyCluster& operator=(const TopologyCluster&) = delete;

  cluster::Harness& harness() { return *harness_; }
  const TopologyOptions& options() const { return options_; }
  int nodes() const { return options_.nodes; }
  int networks() const { return options_.networks; }
  // The node's adapter address on a network ("10.a.b.k").
  std::string address(int node, cluster::Net net = cluster::Net::A) const { return harness_->address(node, net); }
  // The machines list's name of a network: "ip_net_0" for A, "ip_net_1" for B.
  std::string network_name(cluster::Net net = cluster::Net::A) const {
    return net == cluster::Net::A ? "ip_net_0" : "ip_net_1";
  }

  // Starts the node's controller and defines pulsard to it, once; blocks for
  // tens of ms; throws std::runtime_error when the controller refuses.
  void prepare(int node);
  // Starts the node's controller when it does not run yet, then pulsard under
  // it (again, after kill_daemons). Blocks until the controller has started
  // the daemon (tens of ms); throws std::runtime_error with the controller's
  // answer when it cannot.
  void start(int node);
  void start(const std::vector<int>& nodes);
  // pulsard and its module on the node, or zero pids when they do not run.
  DaemonPids daemon_pids(int node) const;
  // SIGKILL to pulsard and its interface module together, as a crash of the
  // node's topology software; the node's kernel and controller stay up.
  // Returns the time of the kill, once both have ended (at most a few s).
  Clock::time_point kill_daemons(int node);
  // Drops all of the node's traffic (nftables in its namespace); the time the
  // drop took effect.
  Clock::time_point cut(int node);
  // The same on one network only; the node keeps talking on the other.
  Clock::time_point cut(int node, cluster::Net net);
  // Nodes of `side_a` and of `side_b` no longer hear each other on any
  // network, both ways; each side keeps talking within itself. The time the
  // drop took effect.
  Clock::time_point partition(const std::vector<int>& side_a, const std::vector<int>& side_b);
  void heal(int node);
  // Lifts every cut and partition.
  void heal();

  // Asks the node's controller to refresh pulsard (the machines list read again);
  // throws std::runtime_error when the controller refuses.
  void refresh(int node);

  // The node's long status report, or nothing when the controller did not
  // answer within 10 s. Blocks for the report (about a second).
  std::optional<StatusReport> status(int node);

  // The node's service logs (all of its daemons' starts).
  ServiceLog& log(int node);

  // --- local clients (hbwatch) ------------------------------------------------
  // Starts hbwatch on the node with `args` for at most 240 s, its output in the
  // node's log directory as "<name>.log"; throws std::runtime_error when it
  // cannot be started. It ends with the harness.
  cluster::Proc watch(int node, std::vector<std::string> args = {"-n", "-a"}, const std::string& name = "hbwatch");
  // Every event the client printed so far; reads its whole output.
  std::vector<ClientEvent> client_events(cluster::Proc client) const;
  // Everything the client printed so far, for messages.
  std::string client_output(cluster::Proc client) const;
  // The route from node `from` to node `to` that `from`'s daemon answers
  // (hbwatch -r); blocks until hbwatch ends (at most 15 s).
  RouteAnswer route(int from, int to);
  // The node's adapter group on the network as its daemon tells a client that
  // subscribes to the whole network (hbwatch -N); blocks until hbwatch has the
  // group (tens of ms; at most 15 s).
  GroupAnswer adapter_group(int node, cluster::Net net = cluster::Net::A);

  // Polls `predicate` every 100 ms until it holds (true) or `timeout` passes.
  static bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

  // --- what the daemons make of the addresses ------------------------------
  // Nodes in ascending member priority (lowest first, leader last): by the
  // adapters' boot addresses compared as the raw 32-bit words held in memory
  // (the address order the daemons use unless the active code level asks for
  // numeric order).
  std::vector<int> by_priority(std::vector<int> nodes) const;
  // The same by the nodes' addresses on one network.
  std::vector<int> by_priority(std::vector<int> nodes, cluster::Net net) const;
  // The leader of a group of these nodes: the highest-priority one.
  int leader_of(const std::vector<int>& nodes) const { return by_priority(nodes).back(); }
  // Ring neighbours of `node` in a group of `nodes`: upstream is the next
  // higher member (the lowest for the leader), downstream the next lower (the
  // leader for the lowest); the successor is the member just below the leader.
  int upstream_of(int node, const std::vector<int>& nodes) const;
  int downstream_of(int node, const std::vector<int>& nodes) const;
  int successor_of(const std::vector<int>& nodes) const;
  // The same on one network.
  int leader_of(const std::vector<int>& nodes, cluster::Net net) const { return by_priority(nodes, net).back(); }
  int upstream_of(int node, const std::vector<int>& nodes, cluster::Net net) const;
  int downstream_of(int node, const std::vector<int>& nodes, cluster::Net net) const;
  int successor_of(const std::vector<int>& nodes, cluster::Net net) const;

  // Every node's latest group report shows one stable group of exactly
  // `members` (by address), with the same group id everywhere.
  bool in_one_stable_group(const std::vector<int>& members);
  // The same for one network: each node's latest report for its adapter on
  // `net` (the daemon reports each network's group apart, as "I am" its
  // adapter there).
  bool in_one_stable_group(const std::vector<int>& members, cluster::Net net);

  // Text for assertion messages: each node's latest group report.
  std::string describe_groups(const std::vector<int>& nodes);
  std::string describe_groups(const std::vector<int>& nodes, cluster::Net net);

 private:
  std::vector<std::pair<std::string, std::string>> controller_env(int node) const;
  std::string daemon_env_text(int node) const;
  cluster::ExecResult opctl(int node, std::vector<std::string> words,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15));

  TopologyOptions options_;
  std::unique_ptr<cluster::Harness> harness_;
  std::vector<bool> controller_up_;
  std::vector<std::unique_ptr<ServiceLog>> logs_;
};

// User plus system CPU time a process has used, in seconds, from
// /proc/<pid>/stat (all its threads, ended ones included); negative when the
// process is gone.
double cpu_seconds(pid_t pid);

// "node3 (10.1.2.3)"
std::string node_text(TopologyCluster& c, int node);

}  // namespace topo_test
