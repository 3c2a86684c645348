// Guards the quorum group's state value: a record the provider writes is valid
// and reads back in host order; anything else (a length off by one, another
// header or version, an unknown state, an owner below -1, reserved bytes set)
// is refused, so the subscriber keeps quorum pending instead of acting on it.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kz_quorum/kz_quorum.h"

TEST(KzQuorum, RoundTripAndRefusals) {
  kz_quorum_group_state_value v;
  KZQM_make_group_state_value(KZQM_NO_QUORUM, 3, &v);
  ASSERT_EQ(KZQM_valid_group_state_value(&v, sizeof v), 1);
  kz_quorum_group_state_value copy = v;
  KZQM_convert_to_readable_group_state(&copy);
  EXPECT_EQ(copy.quorumstate, static_cast<std::uint32_t>(KZQM_NO_QUORUM));
  EXPECT_EQ(copy.ownernode, 3);
  EXPECT_EQ(copy.version, 1u);

  struct Case {
    const char* what;
    int offset;
    unsigned char byte;
  } cases[] = {{"header", 0, 'X'}, {"version", 7, 2}, {"state", 11, 3}, {"owner", 12, 0x80}, {"reserved", 20, 1}};
  for (auto& c : cases) {
    kz_quorum_group_state_value bad = v;
    reinterpret_cast<unsigned char*>(&bad)[c.offset] = c.byte;
    EXPECT_EQ(KZQM_valid_group_state_value(&bad, sizeof bad), 0) << c.what;
  }
  EXPECT_EQ(KZQM_valid_group_state_value(&v, sizeof v - 1), 0);
  EXPECT_EQ(KZQM_valid_group_state_value(nullptr, 32), 0);
  KZQM_make_group_state_value(KZQM_HAS_QUORUM, -1, &v);
  EXPECT_EQ(KZQM_valid_group_state_value(&v, sizeof v), 1) << "no owner is a valid owner";
}
