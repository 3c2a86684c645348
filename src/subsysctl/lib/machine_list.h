// The machines list of the topology daemon built from the domain manager's
// three input files:
//   pulsar.info    "REALM CLUSTER", "ENVIRONMENT hwcfg", "PORT n", "FIXED_PRI n",
//                  "PIN DEFAULT|TEXT|DATA|STACK...", "LOGFILELEN n"
//   cluster.info   "CLUSTER_NAME s", "CLUSTER_ID s", "NODE_NUMBER n"
//   topology.info  per network "NETWORK_NAME s", "NETWORK_TYPE s",
//                  "NETWORK_FREQ n", "NETWORK_SENS n", "NETWORK_SRC_ROUTING n",
//                  "NETWORK_BCAST n", "NETWORK_NIM_EXEC [s]", "NETWORK_NIM_PAR [s]",
//                  then "ADAPTER <address> <interface> <node number> <network>"
// The list: "*InstanceNumber=<i>", "*configId=<i>", "*!TS_realm=CLUSTER",
// "*!PuLsArSeCStatus=on" (the daemons of a domain sign and check their
// packets, with the key file their start gives them), the daemon-wide
// tunables, then per network "Network Name", "Network Type
// ip", its frequency, sensitivity and interface-module directives and one
// "<node> <interface> <address>" line per adapter. Every line of the list
// stays within the daemon's 80 characters. Input is bounded (lines of at
// most 1023 bytes, at most 4096 networks and adapters); anything out of the
// format is an error naming the file and line.
#pragma once

#include <string>

namespace subsysctl {

struct BuildResult {
  bool ok = false;
  std::string list;   // the machines list
  std::string error;  // when not ok
};

// `configId` 0: the instance. The topology daemon takes a new list on a
// refresh only under the configuration id it started with, so a list built
// again for a running domain keeps the id of the list in force.
BuildResult build_machine_list(const std::string& pulsarInfo, const std::string& clusterInfo,
                               const std::string& topologyInfo, long instance, long configId = 0);

// The instance and configuration id of a machines list's first two lines;
// false when they are not there.
bool machine_list_ids(const std::string& list, long* instance, long* configId);

}  // namespace subsysctl
