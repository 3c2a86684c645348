// The one mutex around every change of the monitoring daemon's node tables
// in the process (managed nodes and node groups): the manager's control point
// owns it; the classes reach it through their control point.
#pragma once

#include <mutex>

#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

class NodeTableOwner {
 public:
  virtual ~NodeTableOwner() = default;
  virtual std::mutex& nodeTableMutex() = 0;
};

// The mutex of `rmcp` when it owns one, else one of the process (a control
// point of tests).
std::mutex& node_table_mutex(norq_rmf2v::RMRmcp* rmcp);

}  // namespace nodefleet
