/*
 * Takes a message for a list of nodes, checks it, and moves it one hop nearer to each of them.
 * Destinations whose routes start at the same address share one send: a lone node one hop away
 * gets the payload on its port, others get a daemon message carrying their part of the list, which
 * the receiving daemon handles the same way. A message that fails a check is dropped whole and
 * counted as refused, while a missing route or adapter costs only the destinations concerned.
 */
#include "pulsard/connectivity/daemon_routing.h"

#include <string>

#include "pulsard/connectivity/daemon_routing_codec.h"
#include "pulsard/connectivity/hb_nct.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/message_kinds.h"

// Writes twelve nodes to a line and the rest on a last one: 25 nodes give lines of 12, 12 and 1.
// The early return avoids building text that would not be logged.
void DaemonRouter::print_DR_dest_nodes(int offset, const std::vector<std::int32_t>& list) {
  if (!ctx_.log.enabled(794)) return;
  std::string line;
  int k = 0;
  for (std::int32_t n : list) {
    line += std::to_string(n) + " ";
    if (++k % 12 == 0) {
      ctx_.log.info(offset, 794, "  Nodes: %s.\n", line.c_str());
      line.clear();
    }
  }
  if (!line.empty()) ctx_.log.info(offset, 794, "  Nodes: %s.\n", line.c_str());
}

// A request made on this machine is already in host byte order; from here it takes the same path
// and checks as one relayed by a peer.
void DaemonRouter::handle_daemon_routing_request(const std::uint8_t* body, std::size_t len) {
  send_daemon_routing_message(body, len, kHostOrder);
}

// Looks for the offset on which the node has this address and answers from that offset's flag.
// Loopback belongs to no offset and is answered first; an address found nowhere counts as IP.
bool DaemonRouter::is_non_IP_addr(std::uint32_t addr, int node) {
  if (addr == kLoopbackRouteAddress) return false;
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& s = ctx_.st(o);
    if (!s.in_use) continue;
    if (ctx_.e().lookup_adapter_address(node, o) == addr) return s.nonIpFlag != 0;
  }
  return false;
}

void DaemonRouter::send_daemon_routing_message(const std::uint8_t* body, std::size_t len, ByteOrder order) {
  const int offset = ctx_.cur();
  const char* fn = "send_daemon_routing_message";
  daemon_routing_request req;
  std::uint32_t num_nodes = 0;
  std::int32_t size = 0;
  const DaemonRoutingDecode d = decode_daemon_routing(body, len, order, req, num_nodes, size);
  // This result must be handled before the first log line, which reads header fields that a
  // shorter message does not have.
  if (d == DaemonRoutingDecode::kTruncatedHeader) {
    ++refused_;
    ctx_.log.trace(offset, fn, "Daemon Routing message of %zu bytes dropped: shorter than its header.\n", len);
    return;
  }
  ctx_.log.info(offset, 793, "Received request to send a Daemon Routing message: port %d TTL %d version %d.\n",
                static_cast<int>(req.port_number), static_cast<int>(req.ttl), static_cast<int>(req.daemon_routing_version));
  if (d == DaemonRoutingDecode::kBadNodeCount) {
    ++refused_;
    ctx_.log.error(offset, fn, 245, "2523-244 Invalid number of destination nodes in Daemon Routing message: %d.\n",
                   static_cast<int>(num_nodes));
    return;
  }
  if (d == DaemonRoutingDecode::kTruncatedList) {
    ++refused_;
    ctx_.log.error(offset, fn, 247, "2523-246 Invalid size of PRM message in Daemon Routing message: %d.\n", -1);
    return;
  }
  print_DR_dest_nodes(offset, req.dest_nodes);
  // Node numbers are checked before any remaining decode error is reported, so a message with both
  // faults is logged for its bad node. One bad number refuses the whole message, before anything
  // has been sent.
  for (std::int32_t n : req.dest_nodes) {
    if (n < 0 || n > kMaxNodeNumber) {
      ++refused_;
      ctx_.log.error(offset, fn, 246, "2523-245 Invalid node number in Daemon Routing message: %d.\n", static_cast<int>(n));
      return;
    }
  }
  if (d != DaemonRoutingDecode::kOk) {
    ++refused_;
    ctx_.log.error(offset, fn, 247, "2523-246 Invalid size of PRM message in Daemon Routing message: %d.\n",
                   static_cast<int>(size));
    return;
  }
  if (req.ttl < 1) {
    ++refused_;
    ctx_.log.error(offset, fn, 241, "2523-240 Time-to-Live expired for Daemon Routing message. Port %d, first destination %d.\n",
                   static_cast<int>(req.port_number), static_cast<int>(req.dest_nodes.front()));
    return;
  }
  // Each daemon handling the message uses up one unit. A message arriving with 1 passes the check
  // above and is still handled here, with 0 left; one arriving with 0 is refused, which ends any
  // routing loop.
  --req.ttl;
  if (req.daemon_routing_version != kDaemonRoutingVersion) {
    ctx_.log.info(offset, 798,
                  "Daemon Routing request (port %d TTL %d) with invalid version: %d (expected %d). Request discarded.\n",
                  static_cast<int>(req.port_number), static_cast<int>(req.ttl),
                  static_cast<int>(req.daemon_routing_version), static_cast<int>(kDaemonRoutingVersion));
    print_DR_dest_nodes(offset, req.dest_nodes);
    ++refused_;
    return;
  }
  // A payload goes only to a reliable-messaging port: anything else could reach any
  // service of any node through the daemons.
  if (!policy_.port_allowed(req.port_number)) {
    ++refused_;
    ctx_.log.error(offset, fn, 0, "Daemon Routing message to port %d refused: not a reliable-messaging port.\n",
                   static_cast<int>(req.port_number));
    return;
  }
  if (ctx_.nct == nullptr) return;
  const int me = ctx_.my_node();
  std::vector<destination> dest;
  for (std::int32_t n : req.dest_nodes) {
    destination x{false, n, {}, 0};
    // This node needs no entry among the configured nodes, but it does need a route. A node
    // without one is marked done, so the grouping below skips it and the others are still served.
    if ((n != me && !ctx_.nct->is_configured(n)) || !ctx_.nct->route(me, n, x.route, x.length)) {
      ctx_.log.error(offset, fn, 242, "2523-241 No route to send Daemon Routing message to node %d (port %d).\n",
                     static_cast<int>(n), static_cast<int>(req.port_number));
      x.done = true;
    }
    dest.push_back(x);
  }
  // Gathers the pending destinations that share a first hop. If nodes 2, 5 and 7 start at A, B and
  // A, the first pass sends for 2 and 7 together, the second for 5, and the third finds 7 already
  // done.
  for (std::size_t i = 0; i < dest.size(); ++i) {
    if (dest[i].done) continue;
    const std::uint32_t a = dest[i].route.address[0];
    std::vector<int> group;
    for (std::size_t j = i; j < dest.size(); ++j) {
      if (dest[j].done || dest[j].route.address[0] != a) continue;
      dest[j].done = true;
      group.push_back(static_cast<int>(j));
    }
    // Only a single node with a route shorter than two hops can take the payload directly; a
    // longer route or a shared first hop needs the daemon there to pass it on.
    if (group.size() == 1 && dest[static_cast<std::size_t>(group[0])].length < 2) {
      prepare_and_send_daemon_routing_msg_to_prm(dest[static_cast<std::size_t>(group[0])].node, req, a);
    } else {
      std::vector<int> nodes;
      for (int j : group) nodes.push_back(dest[static_cast<std::size_t>(j)].node);
      prepare_and_send_daemon_routing_msg(nodes, req, a);
    }
  }
}

void DaemonRouter::prepare_and_send_daemon_routing_msg_to_prm(int node, const daemon_routing_request& req,
                                                              std::uint32_t addr) {
  const int offset = ctx_.cur();
  // An address on a non-IP offset cannot be sent to by IP and port, so the daemon at that node
  // gets the message instead.
  if (is_non_IP_addr(addr, node)) {
    prepare_and_send_daemon_routing_msg({node}, req, addr);
    return;
  }
  const bool local = node == ctx_.my_node();
  // A record's address is what peers' proclaims, joins and commits set, 127.0.0.1
  // included: a route starting there is traced and dropped, never a stop.
  if (local != (addr == kLoopbackRouteAddress)) {
    ctx_.log.trace(offset, "prepare_and_send_daemon_routing_msg_to_prm",
                   "Route of node %d starts at %s: payload not delivered.\n", node, address_text(addr).c_str());
    return;
  }
  ctx_.log.info(offset, 797, "Sending Daemon Routing message to PRM port at %s (Node %d).\n",
                local ? "127.0.0.1" : address_text(addr).c_str(), node);
  // The port travels in the first word of the group id and the address in that of the adapter id,
  // for source and destination alike. No group is involved, so the status and version are simply
  // those of offset 0.
  const GSid_t hop{{addr, kDeadBeef}};
  const GSgid_t port{{req.port_number, kDeadBeef}};
  const server_state& s0 = ctx_.st(0);
  if (ctx_.e().GSsend(hop, port, hop, port, DAEMON_ROUTING_PRM_MESSAGE, req.msg.data(), static_cast<int>(req.msg.size()),
                      s0.my_gstatus, s0.CurrentVersion) == Hb_Success)
    ++delivered_;
}

// Sends to the daemon at addr through the first enabled local adapter whose group has that address
// as a member. Only the nodes given here are encoded, so the next daemon does not serve
// destinations that went out by another hop.
void DaemonRouter::prepare_and_send_daemon_routing_msg(const std::vector<int>& nodes, const daemon_routing_request& req,
                                                       std::uint32_t addr) {
  const int cur = ctx_.cur();
  std::vector<std::int32_t> list(nodes.begin(), nodes.end());
  const std::vector<std::uint8_t> buf = encode_daemon_routing(req, list);
  int a = -1;
  for (int o = 0; o < kMaxOffsets && a < 0; ++o) {
    const server_state& s = ctx_.st(o);
    if (!s.in_use || s.myself.address == UNKNOWN_IP_ADDR || !ctx_.e().adapter_is_enabled(o)) continue;
    if (adapter_is_in_GSid_array(s.my_group, GSid_t{{addr, 0}})) a = o;
  }
  if (a < 0) {
    ctx_.log.error(cur, "prepare_and_send_daemon_routing_msg", 244,
                   "2523-243 Cannot find adapter offset to send Daemon Routing message. Destination: %s.\n",
                   address_text(addr).c_str());
    return;
  }
  const server_state& s = ctx_.st(a);
  // The version is the one the group currently runs at, so a member below 1.4 holds back the send
  // for the whole group.
  if (OLDER_VERSION(s.CurrentVersion, version{1, 4})) {
    ctx_.log.info(a, 795, "Cannot send Daemon Routing Message to %s: some group members are not at the required level.\n",
                  address_text(addr).c_str());
    return;
  }
  // The send is made as the chosen adapter, so the engine's current offset is switched and then
  // put back whether or not it succeeds. The returns above come before the switch and have nothing
  // to restore.
  ctx_.e().set_current_offset(a);
  ctx_.log.info(a, 796, "Sending Daemon Routing message to %s.\n", address_text(addr).c_str());
  print_DR_dest_nodes(a, list);
  if (ctx_.e().GSsend(s.my_id, s.my_gid, GSid_t{{addr, kDeadBeef}}, s.my_gid, DAEMON_ROUTING_MESSAGE, buf.data(),
                      static_cast<int>(buf.size()), s.my_gstatus, s.CurrentVersion) == Hb_Success)
    ++forwarded_;
  ctx_.e().set_current_offset(cur);
}
