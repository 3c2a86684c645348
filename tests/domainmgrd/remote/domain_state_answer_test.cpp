// Another sub-domain's state as the merge reads it from a node's answer: the
// values are scanned until a complete one (an online peer's nine elements)
// is taken; an offline peer's two elements give its state and nothing more;
// a value of another shape, or one element short, is not taken whole; an
// error answer fails the target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "domainmgrd/remote/get_domain_state_op.h"
#include "platform/norq_rmf/rm_values.h"

namespace {

using namespace dmg;

struct Answer {
  mc_class_action_rsp_3_t rsp{};
  explicit Answer(kz_structured_data_t* sd) {
    rsp.mc_data = sd;
    rsp.mc_count = sd ? 1 : 0;
  }
  ~Answer() { std::free(rsp.mc_data); }
};

void feed(GetDomainStateOp& op, kz_structured_data_t* sd) {
  Answer a(sd);
  TAVACClassActionResponseV1 r(&a.rsp);
  op.handleCallback(&r);
}

kz_structured_data_t* online(std::uint32_t state, std::uint64_t version, std::uint64_t node, unsigned elements = 9) {
  // The value points at the handle: it has to outlive the answer.
  static kz_resource_handle_t rh{};
  rh.id1 = 0x5a5a;
  kz_structured_data_t* sd = norq_rmf::RMMakeSdImm(9, KZ_UINT32, 0u, KZ_UINT32, state, KZ_RSRC_HANDLE_PTR, &rh,
                                                   KZ_UINT64, version, KZ_UINT32, 1u, KZ_UINT32, 3u, KZ_UINT32, 0u,
                                                   KZ_UINT32, 2u, KZ_UINT64, node);
  sd->count = elements;
  return sd;
}

TEST(DomainStateAnswer, TheFirstCompleteValueIsTaken) {
  const char* addr[] = {"10.0.0.2"};
  GetDomainStateOp op("node2", 2, addr, 1);
  EXPECT_EQ(op.getOpState(), 2u) << "offline until an answer says otherwise";
  feed(op, norq_rmf::RMMakeSdImm(1, KZ_CHAR_PTR, "not a state"));
  EXPECT_FALSE(op.answered());
  feed(op, norq_rmf::RMMakeSdImm(2, KZ_UINT32, 0u, KZ_UINT32, 2u));
  EXPECT_TRUE(op.answered());
  EXPECT_FALSE(op.isValid()) << "an offline peer's state is not a complete answer";
  feed(op, online(1, 0x42, 0x77));
  ASSERT_TRUE(op.isValid());
  feed(op, online(5, 0x43, 0x78));
  EXPECT_EQ(op.getOpState(), 1u) << "the scan ends at the first complete value";
  EXPECT_EQ(op.getConfigVersion(), 0x42u);
  EXPECT_EQ(op.getAnsweringNodeId(), 0x77u);
  EXPECT_EQ(op.getNodeCount(), 3u);
  EXPECT_EQ(op.getMinNodeNumber(), 2u);
  EXPECT_EQ(op.getRH().id1, 0x5a5au);
  EXPECT_EQ(op.getResultCode(), 0u);
  EXPECT_EQ(op.getState(), TGT_DONE);
}

TEST(DomainStateAnswer, EightElementsAreNotCompleteAndAnErrorFails) {
  const char* addr[] = {"10.0.0.3"};
  GetDomainStateOp shortOne("node3", 3, addr, 1);
  feed(shortOne, online(1, 0x42, 0x77, 8));
  EXPECT_TRUE(shortOne.answered());
  EXPECT_FALSE(shortOne.isValid());
  EXPECT_EQ(shortOne.getConfigVersion(), 0u);

  GetDomainStateOp failed("node3", 3, addr, 1);
  Answer a(nullptr);
  a.rsp.mc_error.mc_errnum = 7;
  TAVACClassActionResponseV1 r(&a.rsp);
  failed.handleCallback(&r);
  EXPECT_EQ(failed.getState(), TGT_FAILING);
  EXPECT_EQ(failed.getActionErrorCode(), 7u);
  EXPECT_FALSE(failed.answered());
}

}  // namespace
