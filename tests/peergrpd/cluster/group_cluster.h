// A test cluster of group daemons over real topology: every node of a
// harness cluster runs pulsard and ipnetmon under its own subsystem
// controller (the topology cluster of the topology daemon's tests) and,
// under the same controller, the installed peergrpd as subsystem
// "kzpeergrp", with the node table of the reliable messaging naming every
// node's address. The test reads what an administrator reads: the numbered
// requests (777 the name server, 776 the metagroups), the long status, the
// mark file and the controller's log of how a daemon ended.
//
// Node k's group daemon files are in the harness's directories of node k:
// its log in log/peergrpd.log, its mark file and run directory in run/pg.
// The group daemons do not simulate the node's death when they start again
// (COHORTD_ALLOW_SIMULATE_DEATH=no), so a restarted daemon is back in
// seconds instead of the simulated-death period.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace group_test {

struct GroupOptions {
  int nodes = 4;
  int networks = 1;
  std::vector<std::pair<std::string, std::string>> extra_env{};  // for peergrpd
  std::vector<std::string> network_types{};                      // as the topology's
};

class GroupCluster {
 public:
  explicit GroupCluster(GroupOptions options);
  ~GroupCluster();
  GroupCluster(const GroupCluster&) = delete;
  GroupCluster& operator=(const GroupCluster&) = delete;

  topo_test::TopologyCluster& topology() { return topology_; }
  cluster::Harness& harness() { return topology_.harness(); }
  int nodes() const { return options_.nodes; }
  std::vector<int> all() const;

  // Starts pulsard on the nodes and waits (bounded) until their adapters are
  // in one stable group; false when they never are.
  bool StartTopology(const std::vector<int>& nodes);
  // Starts the topology and group daemons of every node and waits (bounded)
  // until node 1 is the name server and every other node its member; false
  // when not, with LastAnswer() saying what was seen.
  bool FormDomain();
  // Defines (afresh) and starts the node's group daemon with this incarnation.
  // Throws std::runtime_error when the controller refuses.
  void StartGroupDaemon(int node, int incarnation = 1);
  // The same for several nodes at once: each is defined afresh, then all are
  // started together (one controller call per node, in parallel). Returns the
  // moment the starts were issued, after the previous daemons were stopped and
  // the new ones defined.
  std::chrono::steady_clock::time_point StartGroupDaemons(const std::vector<int>& nodes, int incarnation);
  // The name-server state request 777 of the node shows ("" when none).
  std::string NsState(int node);

  // The controller's answer to a numbered request of the group daemon.
  std::string Request(int node, int code, const std::string& text = "");
  // The long status of the group daemon.
  std::string Status(int node);
  // Waits (bounded) until request 777 of the node shows the state and, when
  // nsNode is given, that node's daemon as the domain's name server.
  bool WaitState(int node, const std::string& state, int nsNode, std::chrono::milliseconds timeout);
  std::string LastAnswer() const { return last_; }
  // The mark file's state field, -1 when none.
  int MarkState(int node);
  // Waits (bounded) until the node's controller logged the group daemon's end
  // with this exit code.
  bool EndedWith(int node, int code, std::chrono::milliseconds timeout);
  // The running group daemon's pid on the node, 0 when none.
  pid_t GroupDaemonPid(int node);

  // The node fails: its traffic stops, then its daemons (group and topology)
  // are killed; its controller stays.
  void FailNode(int node);
  // The failed node comes back: traffic, topology daemon, then the group
  // daemon with a new incarnation.
  void RestoreNode(int node, int incarnation);

  std::string node_name(int node);

 private:
  cluster::ExecResult opctl(int node, std::vector<std::string> words,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::string env_text(int node, int incarnation);

  GroupOptions options_;
  topo_test::TopologyCluster topology_;
  std::string last_;
};

}  // namespace group_test
