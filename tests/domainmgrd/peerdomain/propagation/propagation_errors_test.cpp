// Which node a propagation's error is about, as a start's answer lists it:
// every error of a node stands under "<domain>(<node id in hex>)", the node
// id alone when the propagation has no domain resource. Shown through the
// two places that record node errors: another node's error answer to
// PropagateConfig, and a node found online with another version while this
// node starts the domain with its own configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "domainmgrd/peerdomain/propagation/propagation_remote.h"

namespace {

using namespace dmg;

std::string composite(Propagation& p) {
  cu_error_t* all = p.getCompositeError(nullptr, 15, "start");
  char* text = nullptr;
  std::string out = all && cu_get_errmsg_1(all, &text) == 0 && text ? text : "";
  cu_rel_errmsg_1(text);
  cu_rel_error_1(all);
  return out;
}

TEST(PropagationErrors, ANodeIsNamedByItsDomainAndItsIdInHex) {
  struct Case {
    const char* domain;
    std::uint64_t node;
    const char* key;
  } cases[] = {
      {"dom1", 0x1a2b3c4d5e6f7081ull, "dom1(1a2b3c4d5e6f7081)"},
      {"dom1", 0xabcull, "dom1(abc)"},
      {"", 0xabcull, "(abc)"},
      {nullptr, 0xabcull, "abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(propagation_error_key(c.domain, c.node), c.key) << (c.domain ? c.domain : "no domain");
}

TEST(PropagationErrors, AnErrorAnswerOfANodeStandsUnderItsId) {
  Propagation p(nullptr, 0x1111);
  PropagTableEntry row;
  row.nodeId = 0x2222abcdull;
  row.state = PROPAG_IN_PROGRESS;
  RemotePropagationThread t;
  t.setParms(&p, &row, 0);
  mc_class_action_rsp_3_t rsp{};
  rsp.mc_error.mc_errnum = 0x18000;
  rsp.mc_error.mc_error_msg = const_cast<char*>("refused there");
  TAVACClassActionResponseV1 r(&rsp);
  t.handleCallback(&r);
  EXPECT_EQ(row.state.load(), PROPAG_FINISHED);
  std::string text = composite(p);
  EXPECT_NE(text.find("\n2222abcd: 2632-024"), std::string::npos) << text;
  EXPECT_NE(text.find("refused there"), std::string::npos) << text;
}

TEST(PropagationErrors, ANodeOnlineWithAnotherVersionStandsUnderItsId) {
  Propagation p(nullptr, 0x1111);
  p.setLatestVersion(7);
  p.lock();
  p.updateNodeConfig(0x3333ull, 0, 0, false, {"10.0.0.3"});
  p.unlock();
  // Started with this node's own configuration: every node dealt with, no
  // newer version taken.
  p.setActiveFlag(true);
  ASSERT_EQ(p.updatePropagationParms(PROPAG_END_LOCAL, 10), 1);
  p.lock();
  p.updateNodeConfig(0x3333ull, 9, PROPAG_FLAG_ONLINE, false, {});
  p.unlock();
  std::string text = composite(p);
  EXPECT_NE(text.find("\n3333: 2632-084"), std::string::npos) << text;
}

}  // namespace
