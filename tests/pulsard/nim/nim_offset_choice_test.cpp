// Guards the choice of the local network for a packet a module received: the adapter
// it is addressed to wins, an ambiguous subnet broadcast goes to the sender's network,
// and the matched networks are named for the log on every offset up to 47.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "pulsard/nim/nim_offset_choice.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

GSid_t id(const char* a, std::uint32_t inst = 0xB8000001) { return GSid_t{{::inet_addr(a), inst}}; }

TEST(NimOffsetChoice, HighOffsetsAreNamedInTheMatchedSet) {
  // Two networks on one subnet at offsets 40 and 45 (a /24: host bits 8 in the instance word).
  std::vector<offset_candidate> c = {{40, true, id("10.0.0.1"), ::inet_addr("0.0.0.255")},
                                     {45, true, id("10.0.0.2"), ::inet_addr("0.0.0.255")}};
  packet_str p{};
  p.kind = GROUP_PROCLAIM;
  p.to_id = id("10.0.0.255");
  p.from_id = id("10.0.0.9");
  p.origin.server.fromOffset = 45;
  std::uint64_t bitmap = 0;
  bool logged = false;
  EXPECT_EQ(choose_packet_offset(p, c, &bitmap, &logged), 45) << "the sender's network takes the broadcast";
  EXPECT_EQ(bitmap, (std::uint64_t{1} << 40) | (std::uint64_t{1} << 45)) << "offsets above 31 must be named too";
  EXPECT_TRUE(logged);

  p.to_id = id("10.0.0.1");
  EXPECT_EQ(choose_packet_offset(p, c, &bitmap, &logged), 40) << "a packet addressed to an adapter goes to it";
  c[0].controlled = false;
  EXPECT_EQ(choose_packet_offset(p, c, &bitmap, &logged), -1) << "an adapter not under control takes nothing";
}

}  // namespace
