// Encoding and decoding of daemon routing requests (layout in daemon_routing_wire.h).
//
// The decoder reads in stages and says where it stopped, so that the handler can
// report exactly what was wrong; counts and sizes are checked before anything is
// read by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsard/connectivity/daemon_routing_wire.h"
#include "hb_common/util/byte_order.h"

enum class DaemonRoutingDecode {
  kOk,
  kTruncatedHeader,  // not even the 56 header bytes
  kBadNodeCount,     // num_nodes outside 1..2048 (header read)
  kTruncatedList,    // the list or the size word is not all there
  kBadSize,          // size outside 1..9995 (list read)
  kTruncatedPayload, // fewer payload bytes than size
};

// Fills out as far as it gets; num_nodes is returned even when it is refused.
DaemonRoutingDecode decode_daemon_routing(const std::uint8_t* data, std::size_t len, ByteOrder order,
                                          daemon_routing_request& out, std::uint32_t& num_nodes, std::int32_t& size);

// Header of req with the destinations listed, then the payload, in host order.
std::vector<std::uint8_t> encode_daemon_routing(const daemon_routing_request& req,
                                                const std::vector<std::int32_t>& destinations);
