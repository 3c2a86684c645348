// Fuzz target: the bodies of the connectivity messages a formed group exchanges
// (node and group connectivity, adapter configuration, daemon routing), as a
// member receives them from another member. Each input builds a fresh in-process
// cluster of three nodes with the connectivity layer, the records dumped as with
// -d, waits until every node reaches every other and hands one packet to a node as
// its module would; then the protocol runs a moment: no body may crash or hang a
// daemon.
// Input: byte 0 picks the kind (bits 0..1), the receiver (bits 2..3, mod 3) and
// whether the packet comes from the group's other member or from the leader (bit
// 4); the rest is the body, carried in a packet with a valid header from a member
// of the receiver's group.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "conn_sim.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/protocol/packet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size - 1 > PACKET_MAX_BODY) return 0;
  static const int kinds[] = {GROUP_CONNECTIVITY, NODE_CONNECTIVITY, ADAPTER_CONFIGURATION, DAEMON_ROUTING_MESSAGE};
  const std::uint8_t mode = data[0];
  csim::Options o;
  o.nodes = 3;
  o.networks = 1;
  o.debug_dumps = true;
  csim::World w(o);
  w.start_all();
  auto all_reach = [&] {
    for (int i = 0; i < 3; ++i)
      for (int n = 1; n <= 3; ++n)
        if (!w.reaches(i, n)) return false;
    return true;
  };
  if (!w.run_until([&] { return w.converged() && all_reach(); }, 120)) std::abort();  // the cluster itself failed
  const int to = ((mode >> 2) & 3) % 3;
  const int from = (mode & 0x10) ? 2 : (to + 1) % 3;
  packet_str p{};
  p.kind = kinds[mode & 3];
  p.vers = kDaemonVersion;
  p.from_id = w.adapter_id(from == to ? (to + 1) % 3 : from);
  p.from_group = w.state(to).my_gid;
  p.to_id = w.adapter_id(to);
  p.to_group = p.from_group;
  p.origin.server.machinesId = 7;
  p.origin.server.machinesInst = 1;
  p.len = static_cast<std::int32_t>(size - 1);
  std::memcpy(p.message, data + 1, size - 1);
  std::vector<std::uint8_t> bytes(PACKET_HEADER_SIZE + size - 1);
  bytes.resize(encode_packet(p, kHostOrder, bytes.data(), bytes.size()));
  w.inject(to, bytes, w.address(from == to ? (to + 1) % 3 : from));
  w.run_for(3);
  return 0;
}
