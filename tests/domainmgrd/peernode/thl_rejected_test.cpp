// Which trusted host list entries an add of nodes takes back: only hosts it
// entered itself that belong to no node of the domain afterwards.
#include <gtest/gtest.h>

#include "domainmgrd/peernode/thl_rejected.h"

namespace {

using namespace dmg;

TEST(RejectedNodeKeys, OnlyEntriesTheAddMadeForNodesItDidNotTakeGo) {
  struct Case {
    const char* what;
    std::vector<std::string> entered;
    std::set<std::string> before, domain;
    std::vector<std::string> struck;
  } cases[] = {
      {"a refused node's name and address", {"node9", "10.0.0.9"}, {}, {"node1", "10.0.0.1"}, {"node9", "10.0.0.9"}},
      {"a node that was added", {"node2", "10.0.0.2"}, {}, {"node2", "10.0.0.2"}, {}},
      {"a duplicate of a node in the domain, named otherwise", {"NODE1", "10.0.0.1"}, {}, {"node1", "10.0.0.1"}, {}},
      {"a host the list held before", {"node9", "10.0.0.9"}, {"node9"}, {}, {"10.0.0.9"}},
      {"a host entered twice", {"node9", "Node9"}, {}, {}, {"node9"}},
      {"nothing entered", {}, {}, {"node1"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rejectedTHLHosts(c.entered, c.before, c.domain), c.struck) << c.what;
  EXPECT_EQ(thlHostKey("Node-A.Example"), "node-a.example");
}

}  // namespace
