// Machines lists for topology daemons on a test cluster: one IP network whose
// adapters are the nodes' eth0, with its heartbeat interval, sensitivity and
// interface module.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace topo_test {

// One adapter line: node number, interface, address.
struct AdapterLine {
  int node = 0;
  std::string interface = "eth0";
  std::string address{};
};

struct NetworkLines {
  std::string name = "ip_net_0";
  std::string type = "ether";
  std::chrono::microseconds interval{std::chrono::seconds(1)};  // heartbeat interval T
  int sensitivity = 4;                                          // F
  std::string module_path{};                                    // the interface module program
  std::vector<AdapterLine> adapters{};
};

struct MachinesListContent {
  unsigned instance = 5;
  unsigned config_id = 99;
  int log_length = 0;  // lines before the daemon's logs wrap; 0 leaves its default
  bool signing = false;  // daemon packets signed and checked
  int fixed_priority = -1;  // the daemon's real-time priority; -1 leaves it in the normal class
  std::vector<NetworkLines> networks{};
};

// The text of the machines list. Sub-second intervals are written as the
// network's seconds and fraction directives; every line stays within the
// 80 characters the daemon reads.
std::string machines_list_text(const MachinesListContent& list);

}  // namespace topo_test
