// The topology daemon's input of a domain from its interfaces and
// communication groups: merges changed interfaces and groups into the stored
// ones, excludes unusable and duplicate addresses from heartbeating, assigns
// every eligible interface to a group (making "CG<n>" groups where none
// fits), folds groups whose nodes are disjoint but that reach each other,
// refuses a configuration that would partition the domain (2632-057), and
// writes the three input files ("cluster.info", "pulsar.info",
// "topology.info") in the formats the machines-list builder reads.
//
// compute() is a pure function of its input; write_input_files and
// build_machine_list do the file and command work (the command runs with an
// argument vector). Any thread; no shared state.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/domain_records.h"

namespace dmg {

struct TopologyInput {
  std::string domainName, domainId;
  unsigned nodeNumber = 1;
  unsigned pulsarPort = 12347;
  std::map<std::uint64_t, int> nodeNumbers;  // node id -> node number
  std::vector<NetIfInfo> interfaces;         // as stored
  std::vector<CGInfo> groups;                // as stored (members are filled here)
  std::vector<NetIfInfo> changedInterfaces;  // marks 1, 2 or 4 (maybe 8)
  std::vector<CGInfo> changedGroups;         // mark 2 deletes, else new values
  NORQParamsInfo tuning;
  std::string activeVersion;  // "-l" of the build command; empty: none
  bool tryCombineAllCGs = false;
  bool stopIfNotChanged = false;
  // Whether two groups reach each other (the connectivity test); none: never.
  std::function<bool(const CGInfo&, const CGInfo&, const std::vector<NetIfInfo>&)> connected;
};

struct TopologyResult {
  std::vector<NetIfInfo> interfaces;  // with their change marks
  std::vector<CGInfo> groups;
  unsigned changes = 0;               // resources with a mark of 1, 2 or 4
  bool written = false;               // false: nothing changed and stopIfNotChanged
  std::string clusterInfo, pulsarInfo, topologyInfo;
};

TopologyResult compute_topology(TopologyInput in);

// Writes the three files into `cfgDir` (each replaced whole).
void write_input_files(const TopologyResult& r, const std::string& cfgDir);
// Runs the machines-list builder `program` over the files of `cfgDir` into
// "<cfgDir>/machine.new"; a non-zero exit raises 2632-058 with the code and
// the error output.
void build_machine_list(const std::string& program, const std::string& cfgDir, const std::string& activeVersion);

}  // namespace dmg
