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
#include "proto/rm_stream/notifications.h"

namespace nodefleet {

namespace {

const norq_rmf2v::RMClassEntry resourceClasses[] = {
    {kFleetCtrlClass, norq_rmf2v::rm_make_rccp<FleetCtrlRccp>},
    {kMNIfClass, norq_rmf2v::rm_make_rccp<MNNetworkInterfaceRccp>},
    {kManagedNodeClass, norq_rmf2v::rm_make_rccp<ManagedNodeRccp>},
    {kNodeGroupClass, norq_rmf2v::rm_make_rccp<NodeGroupRccp>},
};

}  // namespace

const char* const kClassOrder[] = {kFleetCtrlClass, kMNIfClass, kManagedNodeClass, kNodeGroupClass};
const unsigned kClassCount = sizeof kClassOrder / sizeof kClassOrder[0];

NodeFleetRmcp::NodeFleetRmcp(const char* name) : RMClassTableRmcp(name, resourceClasses) {}

NodeFleetRmcp::~NodeFleetRmcp() {
  // The dispatch threads of the managed-node class end with their sessions;
  // the framework waits for them before it destroys the classes.
  if (auto* mn = dynamic_cast<ManagedNodeRccp*>(findRccpByName(kManagedNodeClass))) mn->endSessions();
  cleanup();
}

cu_error_t* NodeFleetRmcp::classFailed(const char* className, const char* why) {
  trace_error("class %s cannot start: %s", className, why);
  return pkg_error(kErrClassInit, kMsgClassInit, "NodeFleetRmcp::createRCCP", nullptr, className);
}

cu_error_t* NodeFleetRmcp::classUnknown(const char* className) {
  return pkg_error(kErrClassUnknown, kMsgClassUnknown, "NodeFleetRmcp::createRCCP", nullptr, className);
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
