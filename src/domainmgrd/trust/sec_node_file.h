// The security node file "<cfg>/dizur.nodeinfo": every node this node knows
// from every peer domain defined here, with its names, interface addresses
// and node id, the domains it belongs to, and the local node marked
// LOCALHOST. Readers are outside the system. The file is regenerated whole
// from plain data; the caller reads the domains (under the locks of the
// change it makes) and passes them in.
//
// One block per node:
//   "NODE:\n    NAME: " ("NAME: LOCALHOST " for the local node), " %s" per
//   node name, " 0x%016llx" node id, "\n    ADDRESS:", " %s" per address,
//   " 0x%016llx", "\n    CLUSTER: %s" the domain, " %s" per later domain
//   holding the same node id, "\n\n".
// Domains are taken highest committed version first (low 32 bits compared;
// equal versions keep the order given); a node is written once, under the
// first domain that holds it. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmg {

struct SecNode {
  std::uint64_t nodeId = 0;
  std::vector<std::string> nodeNames;
  std::vector<std::string> addresses;
};

struct SecDomain {
  std::string name;
  std::uint64_t committedVersion = 0;
  std::vector<SecNode> nodes;  // a domain whose nodes could not be read: none
};

// The file's text.
std::string formatSecNodeFile(const std::vector<SecDomain>& domains, std::uint64_t localNodeId);

// Writes the text to `path` (empty: "<cfg>/dizur.nodeinfo") whole, mode 0644,
// flushed to disk and renamed into place (write_file_replace): raises
// norq_rmf::RMOperError naming the failing step, with the previous file left
// in place and no temporary file behind.
void genSecNodeFile(const std::vector<SecDomain>& domains, std::uint64_t localNodeId, const std::string& path = "");

}  // namespace dmg
