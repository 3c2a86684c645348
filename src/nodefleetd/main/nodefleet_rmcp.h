// The node fleet manager's control point over its table of classes: main
// makes them by name in the order later classes rely on (each finds the ones
// made before it, kClassOrder); the control point hands the monitoring
// daemon's status messages to the classes under its message mutex, and resets
// every status when the connection to the daemon goes away.
//
// nodeTableMutex serialises every change of the monitoring daemon's node
// tables in the process (the managed-node and node-group classes take it
// after their class locks, never the other way round).
#pragma once

#include <memory>
#include <mutex>

#include "nodefleetd/attrs/node_tables.h"
#include "platform/norq_rmf2v/rm_class_table.h"

namespace nodefleet {

inline constexpr const char* kManagerName = "ZEQ.NodeFleet";

class NodeFleetRmcp : public norq_rmf2v::RMClassTableRmcp, public NodeTableOwner {
 public:
  explicit NodeFleetRmcp(const char* name);
  ~NodeFleetRmcp() override;

  void connectionChanged(rm_conn_changed state) override;
  void TAVMessageReceived(int type, int word, void* data, unsigned length) override;

  std::mutex& nodeTableMutex() override { return nodeTableMutex_; }

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;

 private:
  std::mutex nodeTableMutex_;
  std::mutex messageMutex_;
};

// The class names in the order the manager makes them.
extern const char* const kClassOrder[];
extern const unsigned kClassCount;

}  // namespace nodefleet
