// The responsiveness the domain manager asks of the group daemon, by mode.
#include <gtest/gtest.h>

#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/gs_tuning.h"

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

// The record the next connect asks for follows the groups' largest values, or
// the node's defaults without a group; a live change is asked only where the
// caller's rule wants it (no session here: an attempt answers PEER_GRP_NO_INIT).
TEST(Responsiveness, OneRuleFromTheGroupsToTheDaemon) {
  struct Case {
    GSTuningSource source;
    int kind;
    GSTuningApply apply;
    int rc;
    std::uint32_t interval;  // of the record kept for the next connect
  } cases[] = {
      {{true, 5, 3}, DOMGR_GS_NO_CRIT_RESPONSIVENESS, GSTuningApply::kAtConnect, 0, 30},
      {{false, 0, 0}, DOMGR_GS_NO_CRIT_RESPONSIVENESS, GSTuningApply::kAtConnect, 0, 8},
      {{true, 4, 2}, DOMGR_GS_CRIT_RESPONSIVENESS, GSTuningApply::kAtConnect, 0, 8},
      {{true, 5, 3}, DOMGR_GS_NO_RESPONSIVENESS, GSTuningApply::kAtConnect, 0, 0},
      {{false, 0, 0}, DOMGR_GS_SAME_TYPE_RESPONSIVENESS, GSTuningApply::kLiveIfGroups, 0, 77},
      {{true, 5, 3}, DOMGR_GS_SAME_TYPE_RESPONSIVENESS, GSTuningApply::kLiveIfGroups, PEER_GRP_NO_INIT, 77},
      {{false, 0, 0}, DOMGR_GS_CRIT_RESPONSIVENESS, GSTuningApply::kLive, PEER_GRP_NO_INIT, 77},
  };
  for (const Case& c : cases) {
    DomainMgrController controller(nullptr);
    peer_grp_responsiveness_t before{};
    before.gs_responsiveness_interval = 77;
    controller.setResponsiveness(before);
    EXPECT_EQ(tuneGroupDaemon(controller, c.source, c.kind, c.apply), c.rc) << c.kind;
    EXPECT_EQ(controller.getResponsiveness().gs_responsiveness_interval, c.interval) << c.kind;
  }
}

}  // namespace
