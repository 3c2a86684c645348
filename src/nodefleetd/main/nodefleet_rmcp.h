// The node fleet manager's daemon object and control point. The control
// point owns the manager's registry tree, makes its classes by name in the
// order later classes rely on (each finds the ones made before it), hands the
// monitoring daemon's status messages to the classes under its message mutex,
// and resets every status when the connection to the daemon goes away.
//
// nodeTableMutex serialises every change of the monitoring daemon's node
// tables in the process (the managed-node and node-group classes take it
// after their class locks, never the other way round).
#pragma once

#include <memory>
#include <mutex>

#include "nodefleetd/attrs/node_tables.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_daemon.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

inline constexpr const char* kManagerName = "ZEQ.NodeFleet";

class NodeFleetDaemon : public norq_rmf2v::RMDaemon {
 public:
  NodeFleetDaemon(const char* name, long size1, long size2, const char* defaultSpec, const char* fullSpec)
      : norq_rmf2v::RMDaemon(name, size1, size2, defaultSpec, fullSpec, 0) {}
};

class NodeFleetRmcp : public norq_rmf2v::RMRmcp, public NodeTableOwner {
 public:
  NodeFleetRmcp(const char* name, int flag);
  ~NodeFleetRmcp() override;

  void connectionChanged(rm_conn_changed state) override;
  norq_rmf::RMTree* getTree() override { return tree_.get(); }
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** error) override;
  // A severe error ends the process (the daemon starts the manager again when
  // a command needs it); the others are traced.
  void asyncError(rm_async_error_level level, int code, cu_error_t* error) override;
  void TAVMessageReceived(int type, int word, void* data, unsigned length) override;

  // The classes in the order they are made; null when they all were, else
  // the first that could not be made (its error in *error).
  const char* createClasses(cu_error_t** error);

  std::mutex& nodeTableMutex() override { return nodeTableMutex_; }

 private:
  std::unique_ptr<norq_rmf::RMTree> tree_;
  std::mutex nodeTableMutex_;
  std::mutex messageMutex_;
};

// The class names in the order the manager makes them.
extern const char* const kClassOrder[];
extern const unsigned kClassCount;

}  // namespace nodefleet
