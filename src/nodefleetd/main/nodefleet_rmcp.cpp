#include "nodefleetd/main/nodefleet_rmcp.h"

#include <cstdlib>
#include <cstring>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "nodefleetd/nodegroup/nodegroup_rccp.h"
#include "platform/kz_tr/tr.h"
#include "proto/rm_stream/notifications.h"

namespace nodefleet {

namespace {

std::string tree_path() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  return std::string(v && *v ? v : "/var/kz") + "/IW/registry/local_tree";
}

typedef norq_rmf2v::RMRccp* (*ClassInit)(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);

template <class Rccp>
norq_rmf2v::RMRccp* init(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp) {
  return new Rccp(className, type, rmcp);
}

const struct {
  const char* name;
  ClassInit init;
} resourceClasses[] = {
    {kFleetCtrlClass, init<FleetCtrlRccp>},
    {kMNIfClass, init<MNNetworkInterfaceRccp>},
    {kManagedNodeClass, init<ManagedNodeRccp>},
    {kNodeGroupClass, init<NodeGroupRccp>},
};

}  // namespace

const char* const kClassOrder[] = {kFleetCtrlClass, kMNIfClass, kManagedNodeClass, kNodeGroupClass};
const unsigned kClassCount = sizeof kClassOrder / sizeof kClassOrder[0];

NodeFleetRmcp::NodeFleetRmcp(const char* name, int flag)
    : RMRmcp(name, flag, nullptr, 0, 1), tree_(std::make_unique<norq_rmf::RMTree>(tree_path().c_str())) {}

NodeFleetRmcp::~NodeFleetRmcp() {
  // The dispatch threads of the managed-node class end with their sessions;
  // the framework waits for them before it destroys the classes.
  if (auto* mn = dynamic_cast<ManagedNodeRccp*>(findRccpByName(kManagedNodeClass))) mn->endSessions();
  cleanup();
}

norq_rmf2v::RMRccp* NodeFleetRmcp::createRCCP(const char* className, cu_error_t** error) {
  for (const auto& c : resourceClasses) {
    if (std::strcmp(c.name, className) != 0) continue;
    try {
      return c.init(className, RM_OBJECT_BASIC, this);
    } catch (const std::exception& e) {
      trace_error("class %s cannot start: %s", className, e.what());
      if (error) *error = pkg_error(kErrClassInit, kMsgClassInit, "NodeFleetRmcp::createRCCP", nullptr, className);
      return nullptr;
    }
  }
  if (error) *error = pkg_error(kErrClassUnknown, kMsgClassUnknown, "NodeFleetRmcp::createRCCP", nullptr, className);
  return nullptr;
}

const char* NodeFleetRmcp::createClasses(cu_error_t** error) {
  for (unsigned i = 0; i < kClassCount; ++i)
    if (!findRccpByName(kClassOrder[i]) && !createRCCP(kClassOrder[i], error)) return kClassOrder[i];
  return nullptr;
}

void NodeFleetRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  trace_error("asynchronous error level %d code 0x%x", static_cast<int>(level), code);
  if (error) trace_record_error("NodeFleetRmcp::asyncError", error);
  if (level == RM_ASYNC_ERROR_SEVERE) {
    tr_flush_1();
    std::_Exit(1);
  }
}

void NodeFleetRmcp::TAVMessageReceived(int type, int, void* data, unsigned length) {
  std::lock_guard<std::mutex> l(messageMutex_);
  nodefleetinfo_trace("TAVMessageReceived: type %d, %u bytes", type, length);
  rmp::View view(static_cast<const std::uint8_t*>(data), data ? length : 0, kHostOrder);
  switch (type) {
    case rmp::kMsgIpStatus: {
      std::uint64_t node = 0;
      std::vector<rmp::IpAddressStatus> list;
      if (!rmp::read_ip_status(view, &node, &list)) {
        trace_error("TAVMessageReceived: a malformed IP status message of %u bytes is dropped", length);
        break;
      }
      auto* ifs = static_cast<MNNetworkInterfaceRccp*>(findRccpByName(kMNIfClass));
      for (const rmp::IpAddressStatus& a : list) {
        nodefleetinfo_trace("IP status %d of %s on node 0x%llx", a.reachable ? 1 : 0, a.address.c_str(),
                            static_cast<unsigned long long>(node));
        if (ifs) ifs->setHeartbeat(a.address.c_str(), a.reachable ? 1 : 0);
      }
      break;
    }
    case rmp::kMsgManagedNodeStatus: {
      std::uint64_t node = 0;
      bool up = false;
      if (!rmp::read_node_status(view, &node, &up)) {
        trace_error("TAVMessageReceived: a malformed node status message of %u bytes is dropped", length);
        break;
      }
      if (auto* mn = dynamic_cast<ManagedNodeRccp*>(findRccpByName(kManagedNodeClass)))
        mn->tavHearbeatMsgCB(node, up ? 1 : 0);
      break;
    }
    default:
      nodefleetinfo_trace("TAVMessageReceived: unknown message type %d", type);
  }
  nodefleetinfo_trace("TAVMessageReceived: leaving");
}

void NodeFleetRmcp::connectionChanged(rm_conn_changed state) {
  trace_error("connectionChanged: %d", static_cast<int>(state));
  if (state == RM_TAV_DISCONNECTED) {
    if (auto* mn = dynamic_cast<ManagedNodeRccp*>(findRccpByName(kManagedNodeClass))) mn->unsetStatus();
    if (auto* ifs = static_cast<MNNetworkInterfaceRccp*>(findRccpByName(kMNIfClass))) ifs->unsetStatus();
  } else if (state == RM_TAV_CONNECTED) {
    sendTAVMessage(rmp::kMsgAskIpStatus, 0, nullptr, 0);
    sendTAVMessage(rmp::kMsgAskManagedNodeStatus, 0, nullptr, 0);
  }
}

}  // namespace nodefleet
