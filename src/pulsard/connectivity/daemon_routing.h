// Daemon routing: a local client's payload of the reliable-messaging library carried
// to processes on other nodes along the routes of the node connectivity table.
//
// Destinations reached in one hop get the payload as DAEMON_ROUTING_PRM_MESSAGE on
// the messaging port (through the module of the first hop's network, or the loopback
// path for this node); the others are handed, grouped by first hop, to the daemon
// there as DAEMON_ROUTING_MESSAGE with a decreasing time-to-live. Only configured
// nodes are served, and only the ports of the routing policy. Nothing is reported
// back to the requester. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsard/connectivity/connectivity_context.h"
#include "pulsard/connectivity/daemon_routing_policy.h"
#include "pulsard/connectivity/daemon_routing_wire.h"
#include "pulsard/connectivity/route_sequence.h"
#include "hb_common/util/byte_order.h"

class DaemonRouter {
 public:
  DaemonRouter(ConnectivityContext& ctx, DaemonRoutingPolicy policy) : ctx_(ctx), policy_(std::move(policy)) {}

  // The local client request HB_DAEMON_ROUTING_REQUEST (body in host order).
  void handle_daemon_routing_request(const std::uint8_t* body, std::size_t len);
  // One request or received DAEMON_ROUTING_MESSAGE (body in order).
  void send_daemon_routing_message(const std::uint8_t* body, std::size_t len, ByteOrder order);

  // Whether addr is node's adapter on a non-IP network.
  bool is_non_IP_addr(std::uint32_t addr, int node);

  const DaemonRoutingPolicy& policy() const { return policy_; }
  void set_policy(DaemonRoutingPolicy p) { policy_ = std::move(p); }
  unsigned long refused() const { return refused_; }
  unsigned long delivered() const { return delivered_; }
  unsigned long forwarded() const { return forwarded_; }

 private:
  struct destination {
    bool done;
    int node;
    Hb_Source_Route route;
    int length;
  };
  void prepare_and_send_daemon_routing_msg(const std::vector<int>& nodes, const daemon_routing_request& req,
                                           std::uint32_t addr);
  void prepare_and_send_daemon_routing_msg_to_prm(int node, const daemon_routing_request& req, std::uint32_t addr);
  void print_DR_dest_nodes(int offset, const std::vector<std::int32_t>& list);

  ConnectivityContext& ctx_;
  DaemonRoutingPolicy policy_;
  unsigned long refused_ = 0;
  unsigned long delivered_ = 0;
  unsigned long forwarded_ = 0;
};
