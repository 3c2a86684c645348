/*
 * Finds the owner by a run-time cast, so a null control point gets the process mutex.
 */
#include "nodefleetd/attrs/node_tables.h"

namespace nodefleet {

std::mutex& node_table_mutex(norq_rmf2v::RMRmcp* rmcp) {
  static std::mutex process;
  if (auto* owner = dynamic_cast<NodeTableOwner*>(rmcp)) return owner->nodeTableMutex();
  return process;
}

}  // namespace nodefleet
