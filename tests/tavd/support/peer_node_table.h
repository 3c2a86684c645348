// A peer-domain table as the tests install it: nodes 1 to count, node ids
// 0x101 and on, names "pn1" and on; edit changes an entry (its status, level
// or names) before it is added.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tavd/nodes/domains.h"

namespace kz::test {

inline dcfg_table* peer_node_table(std::uint16_t count, const std::function<void(dcfg_entry&)>& edit = {}) {
  auto* t = new dcfg_table;
  t->type = DCFG_PEER_NODE;
  for (std::uint16_t n = 1; n <= count; ++n) {
    dcfg_entry e;
    e.node_id = 0x100 + n;
    e.node_number = n;
    e.table_type = DCFG_PEER_NODE;
    e.names = {"pn" + std::to_string(n)};
    if (edit) edit(e);
    t->entries.push_back(e);
  }
  return t;
}

}  // namespace kz::test
