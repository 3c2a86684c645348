// A node's answer to this node's fetch of the changes it lacks: an answer
// that carries no changes is a good one (nothing to apply), not a failure
// of the fetch; an error answer fails it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "domainmgrd/peerdomain/propagation/config_fetch.h"
#include "platform/norq_rmf/rm_values.h"

namespace {

using namespace dmg;

int answer(UpdateConfigOp& op, kz_structured_data_t* sd, std::uint32_t errnum = 0) {
  mc_class_action_rsp_3_t rsp{};
  rsp.mc_data = sd;
  rsp.mc_count = sd ? 1 : 0;
  rsp.mc_error.mc_errnum = errnum;
  TAVACClassActionResponseV1 r(&rsp);
  int rc = 0;
  try {
    rc = op.handleCallback(&r);
  } catch (const std::exception&) {
    rc = -1;
  }
  std::free(sd);
  return rc;
}

TEST(ConfigFetchAnswer, NoChangesIsGoodAnErrorIsNot) {
  struct Case {
    const char* what;
    kz_structured_data_t* sd;
    std::uint32_t errnum;
    int result;
  } cases[] = {
      {"no output at all", nullptr, 0, 1},
      {"an element that is no change set", norq_rmf::RMMakeSdImm(1, KZ_UINT32, 5u), 0, 1},
      {"an error answer", nullptr, 0x18000, 3},
  };
  for (const Case& c : cases) {
    UpdateConfigOp op("node2", 2, nullptr, 0);
    int rc = answer(op, c.sd, c.errnum);
    EXPECT_EQ(op.getResult(), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(rc, 0) << c.what;
      EXPECT_EQ(op.getState(), TGT_DONE) << c.what;
    } else {
      EXPECT_EQ(rc, -1) << c.what << ": the error is raised for the run to record";
    }
  }
}

}  // namespace
