// Guards that a client's HeartbeatActive reaches only the user's bits of the
// heartbeat word: the manager's bits 16 to 31 stay as they were.
#include <gtest/gtest.h>

#include "domainmgrd/netif/network_interface.h"

namespace {

TEST(HeartbeatWord, ClientsSetOnlyTheUsersBits) {
  struct Case {
    std::uint32_t current, requested, expect;
  } cases[] = {
      {0x00000001u, 0x00000000u, 0x00000000u},  // heartbeating off
      {0x80000000u, 0x00000001u, 0x80000001u},  // the contact address mark stays
      {0x00000000u, 0xF0000001u, 0x00000001u},  // bits 28 to 31 are not the client's
      {0x40000001u, 0x0001FFFFu, 0x4000FFFFu},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dmg::mergeHeartbeatWord(c.current, c.requested), c.expect) << std::hex << c.current << " " << c.requested;
}

}  // namespace
