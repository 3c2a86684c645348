#include "pulsard/connectivity/daemon_routing_codec.h"

#include <cstring>

#include "hb_common/util/byte_cursor.h"

DaemonRoutingDecode decode_daemon_routing(const std::uint8_t* data, std::size_t len, ByteOrder order,
                                          daemon_routing_request& out, std::uint32_t& num_nodes, std::int32_t& size) {
  out.dest_nodes.clear();
  out.msg.clear();
  num_nodes = 0;
  size = 0;
  ByteReader r(data, len, order);
  if (!r.u32(out.port_number) || !r.i32(out.ttl) || !r.u32(out.daemon_routing_version) ||
      !r.bytes(out.expansion, kDaemonRoutingExpansionSize) || !r.u32(num_nodes))
    return DaemonRoutingDecode::kTruncatedHeader;
  if (num_nodes < 1 || num_nodes > static_cast<std::uint32_t>(kDaemonRoutingMaxNodes))
    return DaemonRoutingDecode::kBadNodeCount;
  if (r.remaining() < 4 * static_cast<std::size_t>(num_nodes) + 4) return DaemonRoutingDecode::kTruncatedList;
  out.dest_nodes.resize(num_nodes);
  for (std::uint32_t i = 0; i < num_nodes; ++i) r.i32(out.dest_nodes[i]);
  r.i32(size);
  if (size < 1 || static_cast<std::uint32_t>(size) > kDaemonRoutingMaxPayload) return DaemonRoutingDecode::kBadSize;
  if (r.remaining() < static_cast<std::size_t>(size)) return DaemonRoutingDecode::kTruncatedPayload;
  out.msg.assign(r.cursor(), r.cursor() + size);
  return DaemonRoutingDecode::kOk;
}

std::vector<std::uint8_t> encode_daemon_routing(const daemon_routing_request& req,
                                                const std::vector<std::int32_t>& destinations) {
  std::vector<std::uint8_t> out(kDaemonRoutingHeaderSize + 4 * destinations.size() + 4 + req.msg.size());
  ByteWriter w(out.data(), out.size(), kHostOrder);
  w.u32(req.port_number);
  w.i32(req.ttl);
  w.u32(req.daemon_routing_version);
  w.bytes(req.expansion, kDaemonRoutingExpansionSize);
  w.u32(static_cast<std::uint32_t>(destinations.size()));
  for (std::int32_t n : destinations) w.i32(n);
  w.i32(static_cast<std::int32_t>(req.msg.size()));
  w.bytes(req.msg.data(), req.msg.size());
  return out;
}
