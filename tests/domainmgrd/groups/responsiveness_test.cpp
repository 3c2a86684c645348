// The responsiveness the domain manager asks of the group daemon, by mode.
#include <gtest/gtest.h>

#include "domainmgrd/groups/dmg_controller.h"

namespace {

using namespace dmg;

TEST(Responsiveness, ModesGiveTheirIntervalsAndLimits) {
  struct Case {
    int mode, inForce;
    unsigned sensitivity, period;
    std::uint32_t type, interval;
    unsigned limit;
  } cases[] = {
      {1, 0, 4, 2, 0x4010001, 8, 32},
      {2, 0, 0, 0, 0x1000001, 8, 32},
      {2, 0, 5, 3, 0x1000001, 30, 120},
      {0, 2, 5, 3, 0, 0, 0},
      {3, 1, 4, 2, 0x4010001, 8, 32},
  };
  for (const Case& c : cases) {
    peer_grp_responsiveness_t r;
    convert_to_resp_interval_timeout(c.mode, c.inForce, &r, c.sensitivity, c.period);
    EXPECT_EQ(r.gs_responsiveness_type, c.type) << c.mode;
    EXPECT_EQ(r.gs_responsiveness_interval, c.interval) << c.mode;
    EXPECT_EQ(static_cast<unsigned>(r.gs_responsiveness_response_time_limit), c.limit) << c.mode;
  }
}

}  // namespace
