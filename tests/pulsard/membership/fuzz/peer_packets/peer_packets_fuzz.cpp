// Fuzz target: daemon packets from the network into a formed group. Each input builds
// a fresh in-process cluster of three nodes, waits until they form their group and
// hands the bytes to one member as its module would, then lets the protocol run a
// moment: nothing a peer sends may crash or hang a daemon.
// Input: byte 0 picks the member (0..2) that receives the packet, byte 1 the address
// it comes from (a member's, or a configured node that does not run); the rest is
// the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim_cluster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  sim::Options o;
  o.nodes = 4;  // node 3 is configured but never started
  sim::World w(o);
  for (int i = 0; i < 3; ++i) w.start_node(i);
  if (!w.run_until([&] { return w.converged(); }, 60)) std::abort();  // the cluster itself failed
  const int target = data[0] % 3;
  const std::uint32_t source = w.address(data[1] % 4);
  w.inject(target, std::vector<std::uint8_t>(data + 2, data + size), source);
  w.run_for(0.5);
  return 0;
}
