// Several grpdriver processes on loopback, each its own group daemon with the
// real group layer, for the group layer's multi-daemon tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "driver_processes.h"

namespace grptest {

class GrpCluster : public pgtest::DriverProcesses {
 public:
  explicit GrpCluster(int nodes, pgtest::DriverEnv env = {}, unsigned long traceMask = 0xE1F);

  // The same command on every live node, in node order.
  bool runAll(const std::string& line);
  // The group's record on the node ("gl=1 state=0x... providers=1@1,2@2, ...").
  std::string show(int node, const std::string& group);
  std::string counters(int node, const std::string& group);
  // Polls show() until it contains every needle.
  bool waitForShow(int node, const std::string& group, const std::vector<std::string>& needles,
                   std::chrono::milliseconds timeout);
  int countLines(int node, const std::string& needle) const;
};

}  // namespace grptest
