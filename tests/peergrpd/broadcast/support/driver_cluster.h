// Several pbdriver processes on loopback, each its own group daemon, for the
// broadcast layer's multi-daemon tests and the benchmark: the launcher of
// driver_processes.h with pbdriver's deliveries, status and counters.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver_processes.h"

namespace pbtest {

using pgtest::CountLines;

// One delivered broadcast of the ordinary group, as a driver logged it.
struct Delivery {
  int seq = 0;
  int source = 0;
  std::string payload;
  long long micros = 0;  // wall clock at delivery (or at sending, on the leader)
};

class DriverCluster : public pgtest::DriverProcesses {
 public:
  // Starts `nodes` drivers with members 1..nodes (node 1 leads); `env` is
  // added to every driver's environment, `nodeEnv` to one node's. Throws
  // std::runtime_error when a driver does not come up within a few seconds.
  explicit DriverCluster(int nodes, pgtest::DriverEnv env = {}, unsigned long traceMask = 0xE1F,
                         std::map<int, pgtest::DriverEnv> nodeEnv = {});

  // The ordinary group's delivered broadcasts, in log order.
  std::vector<Delivery> deliveries(int node) const;
  // Waits until the driver logged `count` broadcasts of the ordinary group.
  bool waitForDeliveries(int node, std::size_t count, std::chrono::milliseconds timeout) const;
  // Runs a command that writes a file (status, stats) and returns the file once written.
  std::string request(int node, const std::string& cmd, const std::string& file);
  // "name value" lines of a stats request; -1 when missing.
  long stat(int node, const std::string& name);
};

}  // namespace pbtest
