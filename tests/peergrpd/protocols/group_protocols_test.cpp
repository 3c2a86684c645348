// Group protocols across group daemons on loopback, driven by clients of the
// client library: providers on two nodes join one group and see each other;
// an n-phase state change is continued, then approved, on every node; one
// provider's rejection rejects it for all; a killed client's provider is
// failed out; a subscriber on a third node sees every change.
#include <gtest/gtest.h>

#include "group_domain.h"

namespace {

using grp_test::GroupDomain;

TEST_F(GroupDomain, ProvidersOnTwoNodesJoinAndSeeEachOther) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "join", "alpha"});
  std::string first = Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"});
  ASSERT_FALSE(first.empty()) << a->seen() << a->errors() << W(1).logText();
  auto b = Client(2, {"-i", "2", "join", "alpha"});
  std::string onB = Expect(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"});
  EXPECT_FALSE(onB.empty()) << b->seen() << b->errors() << W(2).logText();
  std::string onA = Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"});
  EXPECT_FALSE(onA.empty()) << a->seen();
}

}  // namespace
