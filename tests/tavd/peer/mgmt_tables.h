// The management-domain tables the peer tests install: a management server's
// managed nodes (node ids 0x200 and on, names "mn<n>") and a managed node's
// control point, the server node 6 (id 0x306).
#pragma once

#include <cstdint>
#include <string>

#include "tavd/nodes/domains.h"
#include "tavd/peer/peer_links.h"

namespace kz::test {

// Managed nodes `from` to `to`, each of `status` and functional level `level`.
inline dcfg_table* managed_node_table(std::uint16_t from, std::uint16_t to, std::uint16_t status,
                                      std::uint16_t level = 0) {
  auto* t = new dcfg_table;
  t->type = DCFG_MANAGED_NODE;
  for (std::uint16_t n = from; n <= to; ++n) {
    dcfg_entry e;
    e.node_id = 0x200 + n;
    e.node_number = n;
    e.table_type = DCFG_MANAGED_NODE;
    e.names = {"mn" + std::to_string(n)};
    e.status = status;
    e.func_level = level;
    t->entries.push_back(e);
  }
  return t;
}

// The control point, up, of functional level 11, at which this node is named `name`.
inline dcfg_table* control_point_table(const std::string& name) {
  auto* c = new dcfg_table;
  c->type = DCFG_MCP;
  dcfg_entry srv;
  srv.node_id = 0x306;
  srv.node_number = 6;
  srv.table_type = DCFG_MCP;
  srv.names = {name};
  srv.status = PN_UP | PN_ADDED;
  srv.func_level = 11;
  c->entries.push_back(srv);
  return c;
}

}  // namespace kz::test
