/*
 * Formats the nodes of several domains as text blocks, merging a node shared between domains into
 * one block, and writes that text over the node file. The formatter works on a sorted private copy
 * and marks nodes as done there, so the writer only picks the path and mode.
 */
#include "domainmgrd/trust/sec_node_file.h"

#include <algorithm>
#include <cstdio>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

namespace {

std::string hex_id(std::uint64_t id) {
  char b[24];
  std::snprintf(b, sizeof b, " 0x%016llx", static_cast<unsigned long long>(id));
  return b;
}

}  // namespace

std::string formatSecNodeFile(const std::vector<SecDomain>& given, std::uint64_t localNodeId) {
  // The copy is sorted and has node ids zeroed below; the caller's domains stay as they were.
  std::vector<SecDomain> domains = given;
  std::stable_sort(domains.begin(), domains.end(), [](const SecDomain& a, const SecDomain& b) {
    return static_cast<std::uint32_t>(a.committedVersion) > static_cast<std::uint32_t>(b.committedVersion);
  });
  std::string out;
  for (std::size_t d = 0; d < domains.size(); ++d) {
    for (SecNode& n : domains[d].nodes) {
      // A node id of 0 marks a node already written under an earlier domain.
      if (n.nodeId == 0) continue;
      out += n.nodeId == localNodeId ? "NODE:\n    NAME: LOCALHOST " : "NODE:\n    NAME: ";
      for (const std::string& name : n.nodeNames) out += " " + name;
      out += hex_id(n.nodeId);
      out += "\n    ADDRESS:";
      for (const std::string& a : n.addresses) out += " " + a;
      out += hex_id(n.nodeId);
      out += "\n    CLUSTER: " + domains[d].name;
      // With domains A (version 5) and B (version 3) both holding node 7, the block under A ends
      // in "CLUSTER: A B", and the id in B becomes 0 so that B's turn skips it.
      for (std::size_t later = d + 1; later < domains.size(); ++later)
        for (SecNode& m : domains[later].nodes)
          if (m.nodeId == n.nodeId) {
            out += " " + domains[later].name;
            m.nodeId = 0;
            break;
          }
      out += "\n\n";
    }
  }
  return out;
}

void genSecNodeFile(const std::vector<SecDomain>& domains, std::uint64_t localNodeId, const std::string& path) {
  trace_info(1, "genSecNodeFile: %zu domains", domains.size());
  write_file_replace(path.empty() ? cfg_path("dizur.nodeinfo") : path, formatSecNodeFile(domains, localNodeId), 0644,
                     {"genSecNodeFile", "fopen", "fflush", "fdatasync", "fflush", "rename"});
}

}  // namespace dmg
