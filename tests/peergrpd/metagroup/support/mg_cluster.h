// Several mgdriver processes on loopback, each its own group daemon, for the
// metagroup layer's multi-daemon tests: the launcher of driver_processes.h
// with mgdriver's events, member lists and protocol states.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "driver_processes.h"

namespace mgtest {

using pgtest::CountLines;

class MgCluster : public pgtest::DriverProcesses {
 public:
  // Starts `nodes` drivers with the name-server group 1..nodes; `env` is
  // added to every driver's environment. Throws std::runtime_error when a
  // driver does not come up within a few seconds.
  explicit MgCluster(int nodes, pgtest::DriverEnv env = {}, unsigned long traceMask = 0xE1F);

  // The same command on every live node, in node order.
  bool runAll(const std::string& line);
  // Every line of the driver's events file.
  std::vector<std::string> events(int node) const { return lines(node); }
  // Polls until some event line contains `needle` (counting from line `from`).
  bool waitForEvent(int node, const std::string& needle, std::chrono::milliseconds timeout,
                    std::size_t from = 0) const {
    return waitForLine(node, needle, timeout, from);
  }
  // Lines containing needle.
  int countEvents(int node, const std::string& needle) const;
  // The member list of a group on a node, in list order; empty when the node
  // has no record of the group.
  std::vector<int> members(int node, const std::string& group);
  // Polls the member list until it equals `expected`.
  bool waitForMembers(int node, const std::string& group, const std::vector<int>& expected,
                      std::chrono::milliseconds timeout);
  // The driver's state line for a group ("gl=1 justCreated=0 ...").
  std::string state(int node, const std::string& group);
};

// "1 2 3" for {1, 2, 3}.
std::string Show(const std::vector<int>& v);

}  // namespace mgtest
