// The long status report of a topology daemon (what "opctl status pulsar -l"
// prints), parsed into the facts a test checks: per network its state, group
// id and member count, heartbeat interval and sensitivity. The report does not
// list a group's members; a client asks for those (TopologyCluster::adapter_group).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace topo_test {

struct NetworkStatus {
  std::string name{};
  int offset = -1;
  int defined = 0;           // adapters configured on the network (the Defd column)
  int members = 0;           // members of this adapter's group (Mbrs)
  char state = '?';          // 'S' stable, 'U' unstable, 'D' disabled
  std::string adapter{};     // own adapter address
  std::string group{};       // group id address (empty while disabled)
  std::string interface{};
  std::string adapter_instance{}, group_instance{};  // "0x...." as printed
  double interval_seconds = 0;
  int sensitivity = 0;
};

struct StatusReport {
  bool active = false;  // the subsystem line says "active"
  std::vector<NetworkStatus> networks{};
  std::string text{};   // the whole report, for messages
  const NetworkStatus* network(const std::string& name) const;
};

StatusReport parse_status_report(const std::string& text);

}  // namespace topo_test
